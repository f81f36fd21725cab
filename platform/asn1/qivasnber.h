// Reading BER. PKCS #7 peers write BER (X.690 8). The object model reads it
// itself while a QIVASNPeerReading scope lives: one pass over the message
// checks its framing and notes where every indefinite length ends, and the
// reader then takes each encoding where it lies, its strings in the
// segments they came in. toDER rewrites an encoding into DER framing, for
// what must be DER on its own: a certificate, an ANY's value.
//
// Neither ever looks inside a primitive encoding nor reorders anything: SET
// OF elements stay in the order received (the reader takes any order), so
// that what a signer encoded can still be digested as it was encoded.
#ifndef QIV_ASN1_QIVASNBER_H
#define QIV_ASN1_QIVASNBER_H

#include <cstddef>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"

class QIVASNPeerReading;

namespace qivber {

// One identifier and length as the model's reader takes them.
struct Header {
    unsigned char tag = 0;
    std::size_t length = 0;   // of the contents
    std::size_t head = 0;     // identifier and length octets
    std::size_t trailer = 0;  // end-of-contents octets after the contents: 2 for an indefinite length
    std::size_t total() const { return head + length + trailer; }
};

// The identifier and length at the front of `in`, whose whole encoding must
// fit in `in`. Strict DER (qivder::peekHeader), except for an encoding
// within the bytes of this thread's innermost QIVASNPeerReading, which may
// be BER: a long-form length with leading zeros, or an indefinite length,
// whose end the scope noted.
int peekHeader(const QIVASNCBuffer& in, Header& header);
// The same with the scope given (QIVASNPeerReading::current(), or null for
// strict DER), for a caller that reads many headers in a row.
int peekHeader(const QIVASNPeerReading* reading, const QIVASNCBuffer& in, Header& header);
// How many encodings follow one another from the front of `in`, counted by
// their headers as peekHeader reads them, up to the end or the first header
// that does not read.
std::size_t countEncodings(QIVASNCBuffer in);

// Rewrites every encoding in `in`, one after another, with
//   - definite lengths in their minimal form (indefinite lengths ended by
//     end-of-contents octets, and long forms with leading zeros, are BER);
//   - the universal string types (BIT STRING, OCTET STRING, the character
//     strings and times) in primitive form: a constructed encoding's value
//     is its segments joined, at any depth.
// A constructed encoding of another class stays constructed, its elements
// as they are: whether OCTET STRINGs there are the segments of an
// implicitly tagged string or the elements of something else, only the
// schema can tell.
// Constructed encodings nest at most QIVASN_MAX_DEPTH deep, indefinite ones
// included; an end-of-contents that is missing, misplaced or not two zero
// octets is refused. Time and memory are linear in the input: segments are
// taken in a loop, never by recursion.
//
// On success `changed` tells whether anything had to be rewritten. When it
// did, the rewriting is appended to `out`; when not, `in` is already framed
// as DER and `out` is left as it was. On failure (a QIVASN_E_ code) `out` is
// left as it was too.
int toDER(const QIVASNCBuffer& in, QIVASNBuffer& out, bool& changed);

}  // namespace qivber

// While one lives on this thread, the object model reads a message that a
// peer wrote, in BER as X.690 allows:
//   - an encoding within the scope's bytes may have indefinite and long-form
//     lengths (qivber::peekHeader);
//   - a string may be constructed of segments nested at any depth, which a
//     string type that reads in place keeps where they lie;
//   - an ANY keeps the DER rewriting of what it read;
//   - a kept sequence (a certificate) keeps the DER form of what it read,
//     which is what its signer signed (RFC 5280 4.1.1.3).
// A certificate is so read as its DER even from a message whose framing is
// all DER. Scopes nest; a suspended one (Suspend) does not apply until the
// suspension ends.
class QIVASNPeerReading {
public:
    // Reads `bytes`, which must outlive the scope. One pass checks their
    // framing as toDER does (end-of-contents rules, nesting no deeper than
    // QIVASN_MAX_DEPTH, segments of the string's own type) and notes where
    // each indefinite length ends: time and memory linear in the input.
    // The pass runs when a read first meets an indefinite length, or when
    // status() is asked: bytes without one (DER framing, the library's own
    // messages) are read without it, their reader checking what the pass
    // would. When the framing is refused, status() says why and no read
    // takes BER.
    explicit QIVASNPeerReading(const QIVASNCBuffer& bytes);
    ~QIVASNPeerReading();
    QIVASNPeerReading(const QIVASNPeerReading&) = delete;
    QIVASNPeerReading& operator=(const QIVASNPeerReading&) = delete;

    // QIVASN_OK, or the QIVASN_E_ code the framing was refused with.
    int status() const;

    // The innermost scope of this thread, or null.
    static const QIVASNPeerReading* current();
    // True when `at` lies within the bytes read and their framing passed:
    // an encoding there is read as BER.
    bool covers(const unsigned char* at) const;
    // The contents length of the indefinite-length encoding whose
    // identifier is at `at`; false when none starts there.
    bool indefiniteLength(const unsigned char* at, std::size_t& length) const;

    // Reads on this thread as outside any scope, for as long as it lives:
    // for bytes of the library's own making read in the middle of a message.
    class Suspend {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;

    private:
        const QIVASNPeerReading* m_saved;
    };

    // Where an indefinite length's contents end: the offset of its
    // identifier in the bytes read, and its contents length.
    struct IndefiniteEnd {
        std::size_t at, length;
    };

private:
    // Runs the framing pass, once.
    void walk() const;

    QIVASNCBuffer m_bytes;
    mutable std::vector<IndefiniteEnd> m_ends;  // in the order of `at`
    mutable int m_status = 0;
    mutable bool m_walked = false;
    const QIVASNPeerReading* m_outer;
};

#endif
