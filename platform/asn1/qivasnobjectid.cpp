#include "platform/asn1/qivasnobjectid.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void appendBase128(QIVASNInlineVector<unsigned char, 24>& out, std::uint64_t value) {
    unsigned char tmp[10];
    int n = 0;
    do {
        tmp[n++] = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<unsigned char>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
}

// True when `content` is a valid DER contents of an identifier; its arcs
// are then appended to `arcs` when given. The arcs grow as they are
// decoded: sizing them from the length before any byte is checked would
// let a declared length alone claim memory.
bool parseArcs(const unsigned char* content, std::size_t length, QIVASNObjectID::Arcs* arcs) {
    if (content == nullptr || length == 0) return false;
    // A subidentifier ends at a byte without the high bit; the last byte must
    // end one.
    if (content[length - 1] & 0x80) return false;
    std::uint64_t value = 0;
    bool start = true;
    bool first = true;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char b = content[i];
        if (start && b == 0x80) return false;
        start = false;
        value = (value << 7) | (b & 0x7f);
        // The first subidentifier folds two arcs and may reach 80 + 2^32-1.
        std::uint64_t limit = first ? 80ull + 0xffffffffull : 0xffffffffull;
        if (value > limit) return false;
        if (b & 0x80) continue;
        if (arcs != nullptr) {
            if (!first) {
                arcs->push_back(static_cast<unsigned long>(value));
            } else if (value < 80) {
                arcs->push_back(value < 40 ? 0 : 1);
                arcs->push_back(static_cast<unsigned long>(value % 40));
            } else {
                arcs->push_back(2);
                arcs->push_back(static_cast<unsigned long>(value - 80));
            }
        }
        first = false;
        value = 0;
        start = true;
    }
    return true;
}

// True when decoding the encoding of these arcs gives them back: X.690
// can fold the first two, and no arc is beyond what decoding takes.
bool encodable(const unsigned long* arcs, unsigned count) {
    if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
    for (unsigned i = 0; i < count; ++i)
        if (arcs[i] > 0xfffffffful) return false;
    return true;
}

}  // namespace

QIVASNObjectID::QIVASNObjectID(const QIVASNObjectID& other) : QIVASNObject(other), m_content(other.m_content) {
    const Arcs* given = other.m_arcs.load(std::memory_order_acquire);
    if (given != nullptr) m_arcs.store(new Arcs(*given), std::memory_order_relaxed);
}

QIVASNObjectID& QIVASNObjectID::operator=(const QIVASNObjectID& other) {
    if (this == &other) return *this;
    const Arcs* given = other.m_arcs.load(std::memory_order_acquire);
    std::unique_ptr<Arcs> copy(given != nullptr ? new Arcs(*given) : nullptr);
    m_content = other.m_content;
    QIVASNObject::operator=(other);
    forgetArcs();
    m_arcs.store(copy.release(), std::memory_order_relaxed);
    return *this;
}

QIVASNObjectID::~QIVASNObjectID() { forgetArcs(); }

void QIVASNObjectID::forgetArcs() { delete m_arcs.exchange(nullptr, std::memory_order_acq_rel); }

void QIVASNObjectID::set_value(const unsigned long* arcs, unsigned count) {
    QIVASNInlineVector<unsigned char, 24> content;
    std::unique_ptr<Arcs> given;
    if (arcs != nullptr && count != 0) {
        if (count == 1) {
            appendBase128(content, arcs[0]);
        } else {
            appendBase128(content, static_cast<std::uint64_t>(arcs[0]) * 40u + arcs[1]);
            for (unsigned i = 2; i < count; ++i) appendBase128(content, arcs[i]);
        }
        // Arcs that the encoding does not give back are kept as they were set.
        if (!encodable(arcs, count)) {
            given.reset(new Arcs);
            given->assign(arcs, arcs + count);
        }
    }
    m_content.assign(content.data(), content.size());
    forgetArcs();
    m_arcs.store(given.release(), std::memory_order_relaxed);
}

int QIVASNObjectID::set_value(const unsigned char* content, unsigned length) {
    if (!parseArcs(content, length, nullptr)) return QIVASN_E_VALUE;
    m_content.assign(content, length);
    forgetArcs();
    return QIVASN_OK;
}

const QIVASNObjectID::Arcs& QIVASNObjectID::arcs() const {
    Arcs* made = m_arcs.load(std::memory_order_acquire);
    if (made != nullptr) return *made;
    static const Arcs kNone{};
    if (m_content.empty()) return kNone;
    std::unique_ptr<Arcs> fresh(new Arcs);
    parseArcs(m_content.data(), m_content.size(), fresh.get());
    Arcs* expected = nullptr;
    if (m_arcs.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh.release();
    return *expected;  // another reader made them first
}

int QIVASNObjectID::get_value(unsigned long*& arcs, unsigned& count) {
    Arcs& own = const_cast<Arcs&>(this->arcs());
    arcs = own.empty() ? nullptr : own.data();
    count = static_cast<unsigned>(own.size());
    return QIVASN_OK;
}

int QIVASNObjectID::get_value(const unsigned long*& arcs, unsigned& count) const {
    const Arcs& own = this->arcs();
    arcs = own.empty() ? nullptr : own.data();
    count = static_cast<unsigned>(own.size());
    return QIVASN_OK;
}

int QIVASNObjectID::get_value(QIVASNBuffer& content) const {
    content.append(m_content.data(), m_content.size());
    return QIVASN_OK;
}

bool QIVASNObjectID::is_equal(const unsigned long* arcs, unsigned count) const {
    // Compared without keeping the arcs: a look-up does not grow the object.
    Arcs decoded;
    const Arcs* own = m_arcs.load(std::memory_order_acquire);
    if (own == nullptr) {
        parseArcs(m_content.data(), m_content.size(), &decoded);
        own = &decoded;
    }
    if (count != own->size()) return false;
    for (unsigned i = 0; i < count; ++i)
        if (arcs[i] != (*own)[i]) return false;
    return true;
}

int QIVASNObjectID::compare(const QIVASNObjectID& other) const {
    if (m_content == other.m_content) return 0;
    return m_content < other.m_content ? -1 : 1;
}

void QIVASNObjectID::clear() {
    m_content.clear();
    forgetArcs();
}

int QIVASNObjectID::decode_content(const unsigned char* content, std::size_t length) {
    // The header reader takes at most four length octets, so the length fits.
    return set_value(content, static_cast<unsigned>(length));
}

int QIVASNObjectID::encode_content(QIVASNBuffer& out) const {
    out.append(m_content.data(), m_content.size());
    return QIVASN_OK;
}
