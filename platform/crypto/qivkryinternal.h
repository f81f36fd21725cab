// Helpers shared by the QIVKRYUtility source files; not part of the layer's
// interface.
#ifndef QIV_CRYPTO_QIVKRYINTERNAL_H
#define QIV_CRYPTO_QIVKRYINTERNAL_H

#include <cstddef>
#include <utility>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/sys/qivbuffer.h"

class QIVKRYSoftwareContext;

namespace qivkry {

enum class Digest { MD5, MD2, SHA1 };

// Largest DigestInfo of the three digests (SHA-1: 15-byte prefix, 20 bytes).
constexpr std::size_t kMaxDigestInfo = 35;

// Digests `data` into `out` (room for 20 bytes); returns the digest length.
std::size_t digestInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNCBuffer& data,
                       unsigned char* out);
// Writes the DER DigestInfo {algorithm with NULL parameters, digest of data}
// into `out` (room for kMaxDigestInfo bytes); returns its length.
std::size_t digestInfoInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNCBuffer& data,
                           unsigned char* out);

// The PKCS#1 v1.5 block-type-1 private-key operation over `data`, through
// the token for a token key. The key must be a private RSA key.
QIVBuffer rsaPrivateSign(const QIVKRYKey& key, const QIVKRYSoftwareContext& context, const unsigned char* data,
                         std::size_t length);
// Throws QIVKRY_E_KEY unless `key` is an RSA key of the given type.
void requireRsa(const QIVKRYKey& key, QIVKRYKey::KeyType type);

// An EVP context on a software RSA key, set up for one operation with
// PKCS#1 v1.5 padding and no digest (callers hand in a DigestInfo), freed
// with EVP_PKEY_CTX_free. Throws QIVException when it cannot be set up.
enum class RsaOperation { SIGN, VERIFY, ENCRYPT, DECRYPT };
EVP_PKEY_CTX* rsaContext(const QIVKRYKey& key, const QIVKRYSoftwareContext& context, RsaOperation operation);

// Shortens a buffer that was sized for the worst case, wiping the bytes cut
// off first: a vector keeps them in its capacity, out of the buffer's reach.
void shrink(QIVBuffer& buffer, std::size_t length);

// Hands `result` back, after copying it to `*out` when out is not null.
inline QIVBuffer deliver(QIVBuffer&& result, QIVBuffer* out) {
    if (out != nullptr) *out = result;
    return std::move(result);
}

}  // namespace qivkry

#endif
