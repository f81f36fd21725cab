// QIVKRYKey: a shared, copyable handle to one key. Copies share the same
// immutable key, so a copy stays valid after the original is gone. A key is
// one of:
//  - a software RSA (or other) key in an OpenSSL context (convertPublicKey,
//    convertPrivateKey);
//  - a key on a PKCS#11 token, used through QIVKRYTokenKeyOps;
//  - raw symmetric key bytes (type KEYTYPE_SECRET, format FORMAT_RAW), whose
//    bytes getKeyBlob hands back and which are wiped when the last copy goes.
// A default-constructed key is empty; every operation refuses it.
#ifndef QIV_CRYPTO_QIVKRYKEY_H
#define QIV_CRYPTO_QIVKRYKEY_H

#include <cstddef>
#include <memory>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/sys/qivbuffer.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
class QIVKRYSoftwareContext;
class QIVKRYTokenKeyOps;

class QIVKRYKey {
public:
    enum KeyType { KEYTYPE_NONE = 0, KEYTYPE_PUBLIC = 1, KEYTYPE_PRIVATE = 2, KEYTYPE_SECRET = 3 };
    enum KeyAlgorithm {
        KEYALG_NONE = 0,
        KEYALG_RSA = 1,
        KEYALG_OTHER = 2,  // a public-key algorithm other than RSA
        KEYALG_DES = 3,
        KEYALG_DES3 = 5,
        KEYALG_RC2 = 6,
        KEYALG_RC4 = 7,
        KEYALG_AES = 8,
    };
    enum KeyFormat { KEYFORMAT_NONE = 0, KEYFORMAT_RAW = 1 };

    QIVKRYKey() = default;
    // Raw key bytes, copied. Only KEYTYPE_SECRET with KEYFORMAT_RAW and one of
    // the symmetric algorithms is accepted; anything else throws QIVException
    // (QIVKRY_E_KEY). Lengths are checked by the operation that uses the key.
    QIVKRYKey(KeyType type, KeyAlgorithm algorithm, KeyFormat format, const QIVASNCBuffer& bytes);
    // A private RSA key on a token. A null `ops` throws (QIVKRY_E_KEY).
    explicit QIVKRYKey(std::shared_ptr<const QIVKRYTokenKeyOps> ops);
    // Takes ownership of `pkey`, made in `context` (which the key keeps alive).
    QIVKRYKey(KeyType type, EVP_PKEY* pkey, std::shared_ptr<const QIVKRYSoftwareContext> context);

    bool isEmpty() const { return !m_impl; }
    KeyType getKeyType() const;
    KeyAlgorithm getKeyAlgorithm() const;
    KeyFormat getKeyFormat() const;
    bool isTokenKey() const;

    // A copy of the raw key bytes, in a buffer that wipes itself. Throws
    // QIVException (QIVKRY_E_KEY) for a key that has no raw bytes.
    QIVBuffer getKeyBlob() const;
    // A view of the raw key bytes (empty for other keys), valid while this
    // handle or a copy of it lives.
    QIVASNCBuffer keyBytes() const;

    // For the operations: the OpenSSL key (null unless a software key) and
    // the token operations (null unless a token key).
    EVP_PKEY* evpKey() const;
    const QIVKRYTokenKeyOps* tokenOps() const;
    // Size of the RSA modulus in bytes; 0 for keys that are not RSA.
    std::size_t modulusBytes() const;

    // An HMAC-SHA256 context, ready keyed with this key's implicit-rejection
    // secret, for callers to duplicate: the secret is SHA-256 of the private
    // exponent for a software key, of a signature over a fixed text for a
    // token key. Built once, on first use, and kept with the key; the secret
    // itself is not kept. Throws for keys that are not private RSA keys.
    const EVP_MAC_CTX* rejectionMac() const;
    class Impl;

    // An OpenSSL context set up for one operation, lent to one caller until
    // the lease ends. A context that the key prepared goes back to the key
    // then, for the next operation of any thread to take as it is; one made
    // for another library context is freed.
    class PreparedContext {
    public:
        PreparedContext() = default;
        PreparedContext(PreparedContext&& other) noexcept;
        PreparedContext& operator=(PreparedContext&& other) noexcept;
        PreparedContext(const PreparedContext&) = delete;
        PreparedContext& operator=(const PreparedContext&) = delete;
        ~PreparedContext();
        EVP_PKEY_CTX* get() const { return m_ctx; }
        explicit operator bool() const { return m_ctx != nullptr; }

    private:
        friend class QIVKRYKey;
        void release() noexcept;
        std::shared_ptr<const Impl> m_owner;  // null: the context is freed
        unsigned m_slot = 0;
        EVP_PKEY_CTX* m_ctx = nullptr;
    };
    // A context for operation `slot` (below kContextSlots) on this software
    // key in `context`. The first call makes one with `make` and keeps it
    // with the key; a lease takes one the key holds idle, or a duplicate of
    // the first. Setting up an operation fetches its algorithm from the
    // providers, which costs as much as a small RSA operation, and
    // duplicating one costs a good part of a small RSA verification: a
    // context handed back is used again instead. A context other than the
    // key's own is made afresh each time. Empty when `make` fails.
    static constexpr unsigned kContextSlots = 4;
    PreparedContext preparedContext(unsigned slot, const QIVKRYSoftwareContext& context,
                                    EVP_PKEY_CTX* (*make)(EVP_PKEY*, const QIVKRYSoftwareContext&)) const;

private:
    std::shared_ptr<const Impl> m_impl;
};

#endif
