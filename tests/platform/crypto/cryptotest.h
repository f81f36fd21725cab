// Shared fixtures of the cryptographic-layer tests: two RSA keys of the test
// PKI, decoded with OpenSSL's own API in the application's default context
// (so that cross-checks use an independent path), and hex helpers.
#ifndef TESTS_PLATFORM_CRYPTO_CRYPTOTEST_H
#define TESTS_PLATFORM_CRYPTO_CRYPTOTEST_H

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"
#include "support/fixtures.h"
#include "support/hex.h"

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

using trel_test::hex;

inline std::string toHex(const unsigned char* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
inline std::string toHex(const QIVBuffer& buffer) { return toHex(buffer.getValue(), buffer.getLength()); }

inline QIVASNCBuffer view(const Bytes& bytes) { return QIVASNCBuffer(bytes.data(), bytes.size()); }
inline QIVASNCBuffer view(const std::string& text) {
    return QIVASNCBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
inline Bytes bytesOf(const QIVBuffer& buffer) { return Bytes(buffer.getValue(), buffer.getValue() + buffer.getLength()); }

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One RSA key pair, as OpenSSL object and as the layer's keys.
struct RsaPair {
    Pkey pkey;
    Bytes spki;    // SubjectPublicKeyInfo DER
    Bytes pkcs8;   // PrivateKeyInfo DER
    QIVKRYKey publicKey;
    QIVKRYKey privateKey;
};

inline Bytes der(int (*encode)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* pkey) {
    int length = encode(pkey, nullptr);
    if (length <= 0) throw std::runtime_error("encoding failed");
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    encode(pkey, &cursor);
    return out;
}

inline int encodePkcs8(const EVP_PKEY* pkey, unsigned char** out) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
    if (info == nullptr) return -1;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info, out);
    PKCS8_PRIV_KEY_INFO_free(info);
    return length;
}

// A fixture's PKCS#8 DER private key; it must be RSA 2048.
inline RsaPair loadPair(const std::string& name) {
    const Bytes file = trel_fixtures::read(name);
    const unsigned char* cursor = file.data();
    RsaPair pair;
    pair.pkey.reset(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(file.size())));
    if (!pair.pkey || EVP_PKEY_get_base_id(pair.pkey.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pair.pkey.get()) != 2048)
        throw std::runtime_error(name + " is not an RSA 2048 private key");
    pair.spki = der(i2d_PUBKEY, pair.pkey.get());
    pair.pkcs8 = der(encodePkcs8, pair.pkey.get());
    pair.publicKey = QIVKRYUtility::convertPublicKey(view(pair.spki));
    pair.privateKey = QIVKRYUtility::convertPrivateKey(view(pair.pkcs8));
    return pair;
}

// Two distinct key pairs, read rather than generated: every test runs in a
// process of its own, and generating RSA keys is slow.
inline const RsaPair& rsa() {
    static const RsaPair s_pair = loadPair("signer.key.der");
    return s_pair;
}
inline const RsaPair& otherRsa() {
    static const RsaPair s_pair = loadPair("decrypter.key.der");
    return s_pair;
}

// Runs `f` and returns the error code of the QIVException it throws, or 0.
template <typename F>
unsigned long errorOf(F&& f) {
    try {
        f();
    } catch (const QIVException& e) {
        return e.getError();
    }
    return 0;
}

}  // namespace cryptotest

#endif
