#include "platform/asn1/qivasnobjectid.h"

#include <cstdint>
#include <cstring>


namespace {

void appendBase128(QIVASNObjectID::Content& out, std::uint64_t value) {
    unsigned char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<unsigned char>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
}
}  // namespace

void QIVASNObjectID::set_value(const unsigned long* arcs, unsigned count) {
    Arcs a;
    Content content;
    if (arcs != nullptr && count != 0) {
        a.assign(arcs, arcs + count);
        if (count == 1) {
            appendBase128(content, a[0]);
        } else {
            appendBase128(content, static_cast<std::uint64_t>(a[0]) * 40u + a[1]);
            for (unsigned i = 2; i < count; ++i) appendBase128(content, a[i]);
        }
    }
    m_arcs = a;
    m_content = content;
}

int QIVASNObjectID::set_value(const unsigned char* content, unsigned length) {
    if (content == nullptr || length == 0) return QIVASN_E_VALUE;
    // A subidentifier ends at a byte without the high bit; the last byte must
    // end one.
    if (content[length - 1] & 0x80) return QIVASN_E_VALUE;
    // The arcs grow as they are decoded: sizing them from the length before
    // any byte is checked would let a declared length alone claim memory.
    Arcs arcs;
    std::uint64_t value = 0;
    bool start = true;
    for (unsigned i = 0; i < length; ++i) {
        unsigned char b = content[i];
        if (start && b == 0x80) return QIVASN_E_VALUE;
        start = false;
        value = (value << 7) | (b & 0x7f);
        // The first subidentifier folds two arcs and may reach 80 + 2^32-1.
        std::uint64_t limit = arcs.empty() ? 80ull + 0xffffffffull : 0xffffffffull;
        if (value > limit) return QIVASN_E_VALUE;
        if (b & 0x80) continue;
        if (arcs.empty()) {
            if (value < 40) {
                arcs.push_back(0);
                arcs.push_back(static_cast<unsigned long>(value));
            } else if (value < 80) {
                arcs.push_back(1);
                arcs.push_back(static_cast<unsigned long>(value - 40));
            } else {
                arcs.push_back(2);
                arcs.push_back(static_cast<unsigned long>(value - 80));
            }
        } else {
            arcs.push_back(static_cast<unsigned long>(value));
        }
        value = 0;
        start = true;
    }
    m_arcs = arcs;
    m_content.assign(content, content + length);
    return QIVASN_OK;
}

int QIVASNObjectID::get_value(unsigned long*& arcs, unsigned& count) {
    arcs = m_arcs.empty() ? nullptr : m_arcs.data();
    count = static_cast<unsigned>(m_arcs.size());
    return QIVASN_OK;
}

int QIVASNObjectID::get_value(const unsigned long*& arcs, unsigned& count) const {
    arcs = m_arcs.empty() ? nullptr : m_arcs.data();
    count = static_cast<unsigned>(m_arcs.size());
    return QIVASN_OK;
}

int QIVASNObjectID::get_value(QIVASNBuffer& content) const {
    content.append(m_content.data(), m_content.size());
    return QIVASN_OK;
}

bool QIVASNObjectID::is_equal(const unsigned long* arcs, unsigned count) const {
    if (count != m_arcs.size()) return false;
    for (unsigned i = 0; i < count; ++i)
        if (arcs[i] != m_arcs[i]) return false;
    return true;
}

int QIVASNObjectID::compare(const QIVASNObjectID& other) const {
    if (m_content == other.m_content) return 0;
    return m_content < other.m_content ? -1 : 1;
}

void QIVASNObjectID::clear() {
    m_arcs.clear();
    m_content.clear();
}

int QIVASNObjectID::decode_content(const unsigned char* content, std::size_t length) {
    // The header reader takes at most four length octets, so the length fits.
    return set_value(content, static_cast<unsigned>(length));
}

int QIVASNObjectID::encode_content(QIVASNBuffer& out) const {
    out.append(m_content.data(), m_content.size());
    return QIVASN_OK;
}
