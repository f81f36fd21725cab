// Hex helpers for the DER tests.
#ifndef TESTS_PLATFORM_ASN1_TEST_UTIL_H
#define TESTS_PLATFORM_ASN1_TEST_UTIL_H

#include <string>
#include <vector>

#include "platform/asn1/qivasnobject.h"
#include "support/hex.h"

namespace asn1test {

using Bytes = std::vector<unsigned char>;

// "30 03 02 01 05" (spaces optional) to bytes.
using trel_test::hex;

inline std::string toHex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// The DER of an object, or "error N".
inline std::string der(const QIVASNObject& o) {
    QIVASNBuffer out;
    int rc = o.write(out);
    if (rc != QIVASN_OK) return "error " + std::to_string(rc);
    return toHex(out.data(), out.length());
}

inline int decode(QIVASNObject& o, const Bytes& b) { return qivasn_decode_all(o, QIVASNCBuffer(b.data(), b.size())); }

}  // namespace asn1test

#endif
