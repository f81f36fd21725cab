// Helpers shared by the QIVKRYUtility source files and the certificate
// validation built on them; not part of the layer's interface.
#ifndef QIV_CRYPTO_QIVKRYINTERNAL_H
#define QIV_CRYPTO_QIVKRYINTERNAL_H

#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/asn1/qivasnsegments.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/sys/qivbuffer.h"

class QIVKRYSoftwareContext;

namespace qivkry {

enum class Digest { MD5, MD2, SHA1 };

// Largest DigestInfo of the three digests (SHA-1: 15-byte prefix, 20 bytes).
constexpr std::size_t kMaxDigestInfo = 35;

// Digests `data` (its pieces in order) into `out` (room for 20 bytes);
// returns the digest length.
// With `copyTo`, the data is also appended to it, block by block as it is
// digested, so that large data is read from memory once.
std::size_t digestInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNSegments& data,
                       unsigned char* out, QIVASNBuffer* copyTo = nullptr);
// Writes the DER DigestInfo {algorithm with NULL parameters, digest of data}
// into `out` (room for kMaxDigestInfo bytes); returns its length.
std::size_t digestInfoInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNSegments& data,
                           unsigned char* out);

// The PKCS#1 v1.5 block-type-1 private-key operation over `data`, through
// the token for a token key. The key must be a private RSA key.
QIVBuffer rsaPrivateSign(const QIVKRYKey& key, const QIVKRYSoftwareContext& context, const unsigned char* data,
                         std::size_t length);
// Throws QIVKRY_E_KEY unless `key` is an RSA key of the given type.
void requireRsa(const QIVKRYKey& key, QIVKRYKey::KeyType type);
// The bytes PKCS#1 v1.5 padding needs at least, beside the data, in a block
// of the modulus size.
constexpr std::size_t kPkcs1Overhead = 11;

// An EVP context on a software RSA key, set up for one operation with
// PKCS#1 v1.5 padding and no digest (callers hand in a DigestInfo), lent
// for as long as the result lives; the caller changes none of its settings.
// Throws QIVException when it cannot be set up.
enum class RsaOperation { SIGN, VERIFY, ENCRYPT, DECRYPT };
QIVKRYKey::PreparedContext rsaContext(const QIVKRYKey& key, const QIVKRYSoftwareContext& context,
                                      RsaOperation operation);

// Shortens a buffer that was sized for the worst case, wiping the bytes cut
// off first: a vector keeps them in its capacity, out of the buffer's reach.
void shrink(QIVBuffer& buffer, std::size_t length);

// The DER as exactly one certificate, made in `context` so that checks of
// its signature fetch there; null when the bytes are anything else. Throws
// std::bad_alloc when no certificate object can be made.
X509Ptr decodeX509(const QIVASNCBuffer& der, const QIVKRYSoftwareContext& context);

// The values last made from DER inputs (decoding costs far more than the
// work they serve, and the same few inputs come again and again), found by
// their DER within a scope and replaced oldest first. Each caller gets its
// own copy through Share, so an entry may leave while its value is in use;
// a value must keep its scope alive. Lookups compare bytes one entry after
// another, which is cheap at these sizes.
template <typename Value>
struct CopyValue {
    Value operator()(const Value& value) const { return value; }
};
template <typename Value, std::size_t Capacity, typename Share = CopyValue<Value>>
class RecentByDer {
public:
    // A copy of the value kept for `der` in `scope`, or an empty Value.
    Value find(const void* scope, const QIVASNCBuffer& der) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Entry& entry : m_entries)
            if (entry.scope == scope && entry.der.size() == der.length() &&
                std::memcmp(entry.der.data(), der.data(), der.length()) == 0)
                return Share()(entry.value);
        return Value();
    }
    void add(const void* scope, const QIVASNCBuffer& der, const Value& value) {
        Entry entry{scope, std::vector<unsigned char>(der.data(), der.data() + der.length()), Share()(value)};
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_entries.size() < Capacity) {
                m_entries.push_back(std::move(entry));
                return;
            }
            std::swap(m_entries[m_next], entry);
            m_next = (m_next + 1) % Capacity;
        }
        // The entry pushed out, now in `entry`, is released outside the lock.
    }

private:
    struct Entry {
        const void* scope;
        std::vector<unsigned char> der;
        Value value;
    };
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

// Hands `result` back, after copying it to `*out` when out is not null.
inline QIVBuffer deliver(QIVBuffer&& result, QIVBuffer* out) {
    if (out != nullptr) *out = result;
    return std::move(result);
}

}  // namespace qivkry

#endif
