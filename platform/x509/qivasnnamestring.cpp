/*
 * Brings the string types of name attributes to UTF-8 and reduces UTF-8 text to a form in which
 * two names can be compared. A value's DER tag chooses the decoding, and the wider character types
 * pass through one code point encoder. The comparison form works on bytes and needs no knowledge
 * of the original string type.
 */
#include "platform/x509/qivasnnamestring.h"

#include "platform/asn1/qivasnder.h"
#include "platform/asn1/qivasnprimitive.h"

namespace qivname {
namespace {
// U+00E9 takes the two-byte branch and gives C3 A9; U+20AC takes the three-byte branch and gives
// E2 82 AC. The callers have already kept out surrogates and values above 0x10ffff.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}
}  // namespace

bool valueToUtf8(const QIVASNAny& value, std::string& utf8) {
    QIVASNCBuffer der;
    if (value.get_value(der) != QIVASN_OK) return false;
    unsigned char tag;
    std::size_t len, head;
    if (qivder::peekHeader(der, tag, len, head) != QIVASN_OK) return false;
    const unsigned char* p = der.data() + head;
    std::string out;
    switch (tag) {
        case qivasn_tag::UTF8_STRING:
        case qivasn_tag::PRINTABLE_STRING:
        case qivasn_tag::IA5_STRING:
        case qivasn_tag::VISIBLE_STRING:
        case qivasn_tag::NUMERIC_STRING:
            if (qivasn_check_string(tag, p, len) != QIVASN_OK) return false;
            out.assign(reinterpret_cast<const char*>(p), len);
            break;
        case qivasn_tag::T61_STRING:
            // Each byte is its own code point, as in Latin-1, so this loop cannot fail.
            for (std::size_t i = 0; i < len; ++i) appendUtf8(out, p[i]);
            break;
        case qivasn_tag::BMP_STRING:
            if (len % 2 != 0) return false;
            for (std::size_t i = 0; i < len; i += 2) {
                // Big-endian pairs: bytes 20 AC give U+20AC. Surrogates are refused even when
                // paired.
                unsigned long cp = (static_cast<unsigned long>(p[i]) << 8) | p[i + 1];
                if (cp >= 0xd800 && cp <= 0xdfff) return false;
                appendUtf8(out, cp);
            }
            break;
        case qivasn_tag::UNIVERSAL_STRING:
            if (len % 4 != 0) return false;
            for (std::size_t i = 0; i < len; i += 4) {
                unsigned long cp = (static_cast<unsigned long>(p[i]) << 24) | (static_cast<unsigned long>(p[i + 1]) << 16) |
                                   (static_cast<unsigned long>(p[i + 2]) << 8) | p[i + 3];
                if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
                appendUtf8(out, cp);
            }
            break;
        default:
            return false;
    }
    // The caller's string changes only on success.
    utf8.swap(out);
    return true;
}

// A tab and blank inside "  Foo \t BAR " become one space, giving "foo bar". Bytes from 0x80 up
// pass unchanged, so accented letters keep their case.
std::string matchForm(const std::string& utf8) {
    std::string out;
    bool space = false;
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        // The space is written when the next character arrives, which drops trailing white space;
        // the test on out drops leading white space.
        if (space && !out.empty()) out += ' ';
        space = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
    }
    return out;
}

}  // namespace qivname
