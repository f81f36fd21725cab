// Key conversion from DER: SubjectPublicKeyInfo, PKCS#8 PrivateKeyInfo and
// EncryptedPrivateKeyInfo, parsed by OpenSSL inside the factory's context.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

namespace {

// Runs one d2i decoder over the whole input; a failure or trailing bytes
// throw QIVKRY_E_DECODE. `decode` gets (&cursor, length) and returns an owned
// object in the holder type H.
template <typename H, typename Decode>
H decodeWhole(const QIVASNCBuffer& der, Decode decode, const char* what) {
    if (der.empty() || der.length() > static_cast<std::size_t>(LONG_MAX)) QIVKRY_THROW(QIVKRY_E_DECODE, what);
    const unsigned char* cursor = der.data();
    H object(decode(&cursor, static_cast<long>(der.length())));
    if (!object || cursor != der.data() + der.length()) QIVKRY_THROW(QIVKRY_E_DECODE, what);
    return object;
}

std::shared_ptr<const QIVKRYSoftwareContext> owningContext(const QIVKRYAlgorithmFactory* factory) {
    return QIVKRYAlgorithmFactory::contextOf(factory).shared_from_this();
}

// Decoding a public key goes through OpenSSL's decoder machinery, which
// costs more than the signature check it serves, and a verifier sees the
// same few signers again and again. The last keys converted are kept by
// context (which each key keeps alive) and DER as the handles themselves: a
// key never changes after it is made and is built to be shared between
// threads, so every caller of the same key also shares the operation
// contexts it prepares on first use.
using DecodedPublicKeys = RecentByDer<QIVKRYKey, 16>;

DecodedPublicKeys& decodedPublicKeys() {
    static DecodedPublicKeys s_keys;
    return s_keys;
}

}  // namespace

QIVKRYKey QIVKRYUtility::convertPublicKey(const QIVASNCBuffer& subjectPublicKeyInfo,
                                          const QIVKRYAlgorithmFactory* factory) {
    std::shared_ptr<const QIVKRYSoftwareContext> context = owningContext(factory);
    QIVKRYKey known = decodedPublicKeys().find(context.get(), subjectPublicKeyInfo);
    if (!known.isEmpty()) return known;
    PkeyPtr pkey = decodeWhole<PkeyPtr>(
        subjectPublicKeyInfo,
        [&context](const unsigned char** cursor, long length) {
            return d2i_PUBKEY_ex(nullptr, cursor, length, context->libctx(), context->propq());
        },
        "SubjectPublicKeyInfo does not decode");
    const QIVKRYSoftwareContext* where = context.get();
    QIVKRYKey key(QIVKRYKey::KEYTYPE_PUBLIC, pkey.release(), std::move(context));
    decodedPublicKeys().add(where, subjectPublicKeyInfo, key);
    return key;
}

QIVKRYKey QIVKRYUtility::convertPrivateKey(const QIVASNCBuffer& privateKeyInfo, const QIVKRYAlgorithmFactory* factory) {
    std::shared_ptr<const QIVKRYSoftwareContext> context = owningContext(factory);
    P8InfoPtr info = decodeWhole<P8InfoPtr>(
        privateKeyInfo,
        [](const unsigned char** cursor, long length) { return d2i_PKCS8_PRIV_KEY_INFO(nullptr, cursor, length); },
        "PrivateKeyInfo does not decode");
    PkeyPtr pkey(EVP_PKCS82PKEY_ex(info.get(), context->libctx(), context->propq()));
    if (!pkey) QIVKRY_THROW(QIVKRY_E_DECODE, "PrivateKeyInfo holds no usable key");
    return QIVKRYKey(QIVKRYKey::KEYTYPE_PRIVATE, pkey.release(), std::move(context));
}

QIVBuffer QIVKRYUtility::getPasswordAsBuffer(const char* password) {
    QIVBuffer buffer(true);
    if (password != nullptr)
        buffer.assign(std::strlen(password), reinterpret_cast<const unsigned char*>(password));
    return buffer;
}

QIVBuffer QIVKRYUtility::getPrivateKeyInfo(const QIVASNCBuffer& encryptedPrivateKeyInfo, const QIVBuffer& password,
                                           const QIVKRYAlgorithmFactory* factory) {
    const QIVKRYSoftwareContext& context = QIVKRYAlgorithmFactory::contextOf(factory);
    X509SigPtr encrypted = decodeWhole<X509SigPtr>(
        encryptedPrivateKeyInfo,
        [](const unsigned char** cursor, long length) { return d2i_X509_SIG(nullptr, cursor, length); },
        "EncryptedPrivateKeyInfo does not decode");
    if (password.getLength() > static_cast<std::size_t>(INT_MAX)) QIV_THROW(QIVKRY_E_ARGUMENT, "password too long");
    static const char kEmpty[] = "";
    const char* pass = password.getLength() != 0 ? reinterpret_cast<const char*>(password.getValue()) : kEmpty;
    P8InfoPtr info(PKCS8_decrypt_ex(encrypted.get(), pass, static_cast<int>(password.getLength()), context.libctx(),
                                    context.propq()));
    if (!info) QIVKRY_THROW(QIVKRY_E_DECRYPT, "private key does not decrypt (wrong password?)");
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0) QIVKRY_THROW(QIVKRY_E_CRYPTO, "PrivateKeyInfo could not be encoded");
    QIVBuffer der(true);
    der.bytes().resize(static_cast<std::size_t>(length));
    unsigned char* cursor = der.getValue();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != length)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "PrivateKeyInfo could not be encoded");
    return der;
}
