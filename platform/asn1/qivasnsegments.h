// QIVASNSegments: one value in pieces, each a view of bytes owned
// elsewhere, the value being the pieces one after another. A string that a
// peer wrote in BER comes in segments (X.690 8.7.3), which are digested,
// copied or deciphered where they lie, in order, rather than joined into
// memory of their own first.
#ifndef QIV_ASN1_QIVASNSEGMENTS_H
#define QIV_ASN1_QIVASNSEGMENTS_H

#include <cstddef>

#include "platform/sys/qivcbuffer.h"

class QIVASNSegments {
public:
    QIVASNSegments() = default;
    // A value in one piece (implicit: a view is a value of one segment).
    QIVASNSegments(const QIVASNCBuffer& whole) : m_one(whole), m_length(whole.length()) {}
    // `count` pieces at `pieces`, which the caller keeps alive (and
    // unchanged) as long as this and every copy of it are used.
    QIVASNSegments(const QIVASNCBuffer* pieces, std::size_t count) : m_pieces(pieces), m_count(count) {
        for (std::size_t i = 0; i < count; ++i) m_length += pieces[i].length();
    }

    std::size_t count() const { return m_pieces != nullptr ? m_count : (m_one.empty() ? 0 : 1); }
    const QIVASNCBuffer* begin() const { return m_pieces != nullptr ? m_pieces : &m_one; }
    const QIVASNCBuffer* end() const { return begin() + count(); }
    const QIVASNCBuffer& operator[](std::size_t index) const { return begin()[index]; }
    // The length of the value: all pieces together.
    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

private:
    // Without a list, the value is m_one; a copy then refers to its own.
    const QIVASNCBuffer* m_pieces = nullptr;
    std::size_t m_count = 0;
    QIVASNCBuffer m_one;
    std::size_t m_length = 0;
};

#endif
