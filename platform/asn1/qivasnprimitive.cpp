/*
 * Keeps ASN.1 primitive values as their DER contents octets and converts them to and from C++
 * values on request. The setters here and the decoder both go through assign(), which asks the
 * type's check_content() before anything is stored, so a rejected value leaves the old one in
 * place. The getters can therefore rely on those checks once m_valid is set, and encoding is a
 * plain copy. The character string types share the octet string accessors and differ in the rule
 * that qivasn_check_string() applies for their tag.
 */
#include "platform/asn1/qivasnprimitive.h"

#include <climits>

// The flag is cleared along with the bytes because empty contents can be a value, as for a
// zero-length OCTET STRING or a NULL.
void QIVASNPrimitive::clear() {
    m_content.clear();
    m_valid = false;
}

int QIVASNPrimitive::assign(const unsigned char* content, std::size_t length) {
    int rc = check_content(content, length);
    if (rc != QIVASN_OK) return rc;
    m_content.assign(content, length, security() != 0);
    m_valid = true;
    return QIVASN_OK;
}

int QIVASNPrimitive::encode_content(QIVASNBuffer& out) const {
    out.append(m_content.view());
    return QIVASN_OK;
}

// INTEGER ---------------------------------------------------------------

int QIVASNInteger::check_content(const unsigned char* c, std::size_t n) const {
    // The length test comes first because the test below reads c[0]. That test refuses 00 7f,
    // since 7f alone is 127, but takes 00 80, which needs its zero octet to stay positive 128.
    if (n == 0) return QIVASN_E_VALUE;
    // X.690 8.3.2: the first nine bits are never all zeros nor all ones.
    if (n > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xff && (c[1] & 0x80)))) return QIVASN_E_VALUE;
    return QIVASN_OK;
}

void QIVASNInteger::set_value(long value) {
    unsigned char bytes[sizeof(long)];
    // Shifting an unsigned copy yields the two's-complement octets of negative values too.
    unsigned long v = static_cast<unsigned long>(value);
    for (std::size_t i = 0; i < sizeof(long); ++i) bytes[sizeof(long) - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
    std::size_t start = 0;
    // Drops leading octets that only repeat the sign: 128 ends as 00 80 and -1 as ff. The bound
    // keeps the last octet, so 0 is stored as 00.
    while (start + 1 < sizeof(long) && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                                        (bytes[start] == 0xff && (bytes[start + 1] & 0x80))))
        ++start;
    assign(bytes + start, sizeof(long) - start);
}

int QIVASNInteger::set_value(const unsigned char* bytes, unsigned long length) {
    if (bytes == nullptr) return QIVASN_E_VALUE;
    return assign(bytes, length);
}

int QIVASNInteger::get_value(long& value) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    // Contents are minimal, so more octets than a long holds means the value itself does not fit.
    if (m_content.length() > sizeof(long)) return QIVASN_E_VALUE;
    const unsigned char* c = m_content.data();
    // Starting from all ones extends the sign of a negative value: ff 7f gives -129.
    unsigned long v = (c[0] & 0x80) ? ULONG_MAX : 0;
    for (std::size_t i = 0; i < m_content.length(); ++i) v = (v << 8) | c[i];
    value = static_cast<long>(v);
    return QIVASN_OK;
}

int QIVASNInteger::get_value(const unsigned char*& bytes, unsigned long& length) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    bytes = m_content.data();
    length = m_content.length();
    return QIVASN_OK;
}

// OCTET STRING and the character strings ---------------------------------

int QIVASNOctetString::set_value(const unsigned char* bytes, unsigned long length) {
    // A null pointer with zero length is accepted and sets an empty string, which counts as a
    // value.
    if (bytes == nullptr && length != 0) return QIVASN_E_VALUE;
    return assign(bytes, length);
}

// Writes through this pointer change the stored octets without passing check_content(), so the
// caller must keep them valid for the type.
int QIVASNOctetString::get_value(unsigned char*& bytes, unsigned long& length) {
    if (!m_valid) return QIVASN_E_EMPTY;
    bytes = m_content.data();
    length = m_content.length();
    return QIVASN_OK;
}

int QIVASNOctetString::get_value(const unsigned char*& bytes, unsigned long& length) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    bytes = m_content.data();
    length = m_content.length();
    return QIVASN_OK;
}

int QIVASNOctetString::get_value(QIVASNCBuffer& view) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    view = m_content.view();
    return QIVASN_OK;
}

namespace {
bool isPrintable(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/':
        case ':': case '=': case '?':
            return true;
        default:
            return false;
    }
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, at most U+10FFFF.
bool isUtf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::size_t extra;
        unsigned long cp;
        if (c < 0x80) { ++i; continue; }
        // Lead bytes c0 and c1 could only begin overlong forms, so the range starts at c2.
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; cp = c & 0x07; }
        else return false;
        // n - i counts the lead byte as well, so e2 82 at the end fails: 2 bytes remain where 3
        // are needed.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Checked on the assembled code point: e2 82 ac gives 20ac and passes, e0 80 80 gives 0
        // and is overlong, ed a0 80 gives the surrogate d800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}
}  // namespace

// Zero-length contents pass for any tag.
int qivasn_check_string(unsigned char tag, const unsigned char* p, std::size_t n) {
    switch (tag) {
        case qivasn_tag::UTF8_STRING:
            return isUtf8(p, n) ? QIVASN_OK : QIVASN_E_VALUE;
        case qivasn_tag::PRINTABLE_STRING:
            for (std::size_t i = 0; i < n; ++i)
                if (!isPrintable(p[i])) return QIVASN_E_VALUE;
            return QIVASN_OK;
        case qivasn_tag::NUMERIC_STRING:
            for (std::size_t i = 0; i < n; ++i)
                if (p[i] != ' ' && (p[i] < '0' || p[i] > '9')) return QIVASN_E_VALUE;
            return QIVASN_OK;
        case qivasn_tag::IA5_STRING:
            for (std::size_t i = 0; i < n; ++i)
                if (p[i] >= 0x80) return QIVASN_E_VALUE;
            return QIVASN_OK;
        case qivasn_tag::VISIBLE_STRING:
            for (std::size_t i = 0; i < n; ++i)
                if (p[i] < 0x20 || p[i] >= 0x7f) return QIVASN_E_VALUE;
            return QIVASN_OK;
        // Only whole two-octet units are required; the characters themselves are not examined.
        case qivasn_tag::BMP_STRING:
            return n % 2 == 0 ? QIVASN_OK : QIVASN_E_VALUE;
        case qivasn_tag::UNIVERSAL_STRING:
            return n % 4 == 0 ? QIVASN_OK : QIVASN_E_VALUE;
        default:
            return QIVASN_OK;  // T61String: any octets
    }
}

// BIT STRING ---------------------------------------------------------------

int QIVASNBitString::check_content(const unsigned char* c, std::size_t n) const {
    if (n == 0 || c[0] > 7) return QIVASN_E_VALUE;
    // With no bits after the count octet, none can be unused, so only a zero count is valid.
    if (n == 1) return c[0] == 0 ? QIVASN_OK : QIVASN_E_VALUE;
    // X.690 11.2.1: the unused bits are zero.
    unsigned char mask = static_cast<unsigned char>((1u << c[0]) - 1);
    // For a count of 3 the mask is 07: a last byte of a8 passes, ac does not.
    return (c[n - 1] & mask) == 0 ? QIVASN_OK : QIVASN_E_VALUE;
}

int QIVASNBitString::set_value(const unsigned char* bits, unsigned long byteLength, unsigned unusedBits) {
    // The count is tested before it is narrowed to one octet, where 256 would turn into 0.
    if ((bits == nullptr && byteLength != 0) || unusedBits > 7) return QIVASN_E_VALUE;
    // The temporary buffer gets the object's security type because it holds a copy of the bits.
    QIVASNBuffer c(security());
    c.append(static_cast<unsigned char>(unusedBits));
    c.append(bits, byteLength);
    return assign(c.data(), c.length());
}

int QIVASNBitString::get_value(const unsigned char*& bits, unsigned long& byteLength, unsigned& unusedBits) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    // Valid contents have at least the count octet, so this read is in range and the length below
    // cannot wrap.
    unusedBits = m_content.data()[0];
    bits = m_content.data() + 1;
    byteLength = m_content.length() - 1;
    return QIVASN_OK;
}

// BOOLEAN ----------------------------------------------------------------

int QIVASNBoolean::check_content(const unsigned char* c, std::size_t n) const {
    // X.690 11.1: DER writes TRUE as FF.
    return n == 1 && (c[0] == 0x00 || c[0] == 0xff) ? QIVASN_OK : QIVASN_E_VALUE;
}

void QIVASNBoolean::set_value(bool value) {
    unsigned char b = value ? 0xff : 0x00;
    assign(&b, 1);
}

int QIVASNBoolean::get_value(bool& value) const {
    if (!m_valid) return QIVASN_E_EMPTY;
    value = m_content.data()[0] != 0;
    return QIVASN_OK;
}
