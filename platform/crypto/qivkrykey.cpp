/*
 * Keeps one kind of key material behind a key handle: raw secret bytes, an OpenSSL key with its
 * library context, or a token's operations. The constructors fill an Impl and publish it last, and
 * afterwards only its lazily made parts change. Those are the MAC for implicit rejection and, for
 * each slot, a prepared operation context with a pool of duplicates. preparedContext lends such a
 * duplicate as a lease, and the lease's release puts it back in the pool or frees it. A lease
 * shares ownership of the Impl, so key, pool and library context stay alive while it is out.
 */
#include "platform/crypto/qivkrykey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkrytoken.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

// A secret key uses m_raw, a software key m_pkey with m_context, and a token key m_token, whose
// m_pkey and m_context stay null. The mutable members are the ones that const methods may fill
// later, from several threads.
class QIVKRYKey::Impl {
public:
    KeyType m_type = KEYTYPE_NONE;
    KeyAlgorithm m_algorithm = KEYALG_NONE;
    KeyFormat m_format = KEYFORMAT_NONE;
    // The context is declared first so that it goes last: the key (and the
    // prepared contexts, freed in the destructor's body) belong to it.
    std::shared_ptr<const QIVKRYSoftwareContext> m_context;
    PkeyPtr m_pkey;
    std::shared_ptr<const QIVKRYTokenKeyOps> m_token;
    QIVBuffer m_raw{true};
    // Stays 0 for a key that is not RSA.
    std::size_t m_modulusBytes = 0;

    // Filled once, on first use; a failed attempt leaves it unset so that a
    // later call tries again.
    mutable std::mutex m_rejectionLock;
    // Set only after m_rejectionMac is complete, so a reader that sees true may use the MAC
    // without the lock.
    mutable std::atomic<bool> m_rejectionReady{false};
    mutable MacCtxPtr m_rejectionMac;

    MacCtxPtr newRejectionMac() const;

    // Prepared operation contexts, each made once and only duplicated after,
    // and the duplicates handed back, idle, at most kIdle of each.
    static constexpr std::size_t kIdle = 8;
    mutable std::mutex m_preparedLock;
    // Null until the slot is first used. Once set, the pointer stays the same until the
    // destructor, so it can be read without the lock.
    mutable std::atomic<EVP_PKEY_CTX*> m_prepared[kContextSlots] = {};
    mutable std::vector<EVP_PKEY_CTX*> m_idle[kContextSlots];
    ~Impl() {
        // Relaxed loads are enough: a lease on a pooled context co-owns the Impl, so none is left
        // when this runs.
        for (auto& slot : m_prepared) EVP_PKEY_CTX_free(slot.load(std::memory_order_relaxed));
        for (auto& idle : m_idle)
            for (EVP_PKEY_CTX* ctx : idle) EVP_PKEY_CTX_free(ctx);
    }
    // A context of `slot` that no caller holds, or null.
    EVP_PKEY_CTX* takeIdle(unsigned slot) const {
        std::lock_guard<std::mutex> guard(m_preparedLock);
        if (m_idle[slot].empty()) return nullptr;
        EVP_PKEY_CTX* ctx = m_idle[slot].back();
        m_idle[slot].pop_back();
        return ctx;
    }
    // Must not throw, since a lease's destructor ends up here. If ten leases of one slot come back
    // with the pool empty, eight are kept and two are freed.
    void giveBack(unsigned slot, EVP_PKEY_CTX* ctx) const noexcept {
        {
            std::lock_guard<std::mutex> guard(m_preparedLock);
            if (m_idle[slot].size() < kIdle) {
                // Room for kIdle was made when the first context was.
                m_idle[slot].push_back(ctx);
                return;
            }
        }
        // Reached only with a full pool, after the lock is dropped, so other threads do not wait
        // for the free.
        EVP_PKEY_CTX_free(ctx);
    }
};

namespace {

bool isSymmetric(QIVKRYKey::KeyAlgorithm algorithm) {
    switch (algorithm) {
        case QIVKRYKey::KEYALG_DES:
        case QIVKRYKey::KEYALG_DES3:
        case QIVKRYKey::KEYALG_RC2:
        case QIVKRYKey::KEYALG_RC4:
        case QIVKRYKey::KEYALG_AES:
            return true;
        default:
            return false;
    }
}

const std::size_t kSecretLength = 32;

// HMAC-SHA256 keyed with SHA-256 of `material`; the secret is wiped after use.
MacCtxPtr keyedMac(const QIVKRYSoftwareContext& context, const unsigned char* material, std::size_t length) {
    unsigned char secret[kSecretLength];
    unsigned int secretLength = 0;
    MacCtxPtr mac(EVP_MAC_CTX_new(context.hmac()));
    char digestName[] = "SHA256";
    // A length of 0 makes OpenSSL measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    // The && chain stops at the first failure, so a null mac never reaches EVP_MAC_init.
    bool ok = mac && EVP_Digest(material, length, secret, &secretLength, context.sha256(), nullptr) == 1 &&
              secretLength == kSecretLength && EVP_MAC_init(mac.get(), secret, kSecretLength, params) == 1;
    // Runs before the check of ok, so the secret is wiped on the failure path too.
    OPENSSL_cleanse(secret, sizeof secret);
    if (!ok) QIVKRY_THROW(QIVKRY_E_CRYPTO, "the implicit-rejection secret could not be derived");
    return mac;
}

// Signed by a token key to derive its rejection secret. Signing through this
// layer always prefixes a DigestInfo, so no caller can have this text signed.
const char kTokenRejectionLabel[] = "QIVKRY implicit rejection secret v1";

}  // namespace

MacCtxPtr QIVKRYKey::Impl::newRejectionMac() const {
    if (m_type != KEYTYPE_PRIVATE || m_algorithm != KEYALG_RSA)
        QIV_THROW(QIVKRY_E_KEY, "not a private RSA key");
    if (m_token) {
        QIVBuffer signature(true);
        // PKCS#1 v1.5 signing has no random part, so the same token key yields the same secret
        // each time. The -1 leaves out the string's terminating zero.
        signature = m_token->rsaPkcs1Sign(reinterpret_cast<const unsigned char*>(kTokenRejectionLabel),
                                          sizeof kTokenRejectionLabel - 1);
        // A token key has no context of its own, so the library's standard one does the hashing.
        return keyedMac(QIVKRYSoftwareContext::standardRef(), signature.getValue(), signature.getLength());
    }
    // Starting from null makes OpenSSL allocate the number, which BnPtr then owns.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(m_pkey.get(), OSSL_PKEY_PARAM_RSA_D, &raw) != 1)
        QIVKRY_THROW(QIVKRY_E_KEY, "the private exponent is not available");
    BnPtr d(raw);
    QIVBuffer bytes(true);
    bytes.bytes().resize(m_modulusBytes);
    // Pads with leading zeros to the modulus size, so the hashed input has a fixed width: with a
    // 256-byte modulus, a 255-byte exponent gets one zero byte in front.
    if (BN_bn2binpad(d.get(), bytes.getValue(), static_cast<int>(m_modulusBytes)) < 0)
        QIVKRY_THROW(QIVKRY_E_CRYPTO, "the private exponent does not fit the modulus");
    return keyedMac(*m_context, bytes.getValue(), bytes.getLength());
}

QIVKRYKey::QIVKRYKey(KeyType type, KeyAlgorithm algorithm, KeyFormat format, const QIVASNCBuffer& bytes) {
    // Checks the kind of key only; the number of bytes is not examined here.
    if (type != KEYTYPE_SECRET || format != KEYFORMAT_RAW || !isSymmetric(algorithm))
        QIV_THROW(QIVKRY_E_KEY, "unsupported key type, algorithm or format");
    auto impl = std::make_shared<Impl>();
    impl->m_type = type;
    impl->m_algorithm = algorithm;
    impl->m_format = format;
    impl->m_raw.assign(bytes.length(), bytes.data());
    m_impl = std::move(impl);
}

QIVKRYKey::QIVKRYKey(std::shared_ptr<const QIVKRYTokenKeyOps> ops) {
    if (!ops) QIV_THROW(QIVKRY_E_KEY, "no token key");
    auto impl = std::make_shared<Impl>();
    impl->m_type = KEYTYPE_PRIVATE;
    impl->m_algorithm = KEYALG_RSA;
    impl->m_modulusBytes = ops->modulusBytes();
    impl->m_token = std::move(ops);
    m_impl = std::move(impl);
}

QIVKRYKey::QIVKRYKey(KeyType type, EVP_PKEY* pkey, std::shared_ptr<const QIVKRYSoftwareContext> context) {
    // Takes ownership before any check, so the key is freed even when the constructor throws.
    PkeyPtr owned(pkey);
    if (!owned || !context || (type != KEYTYPE_PUBLIC && type != KEYTYPE_PRIVATE))
        QIV_THROW(QIVKRY_E_KEY, "not a public or private key");
    auto impl = std::make_shared<Impl>();
    impl->m_type = type;
    // An RSA-PSS key has an id of its own in OpenSSL and therefore counts as KEYALG_OTHER.
    impl->m_algorithm = EVP_PKEY_get_base_id(owned.get()) == EVP_PKEY_RSA ? KEYALG_RSA : KEYALG_OTHER;
    if (impl->m_algorithm == KEYALG_RSA) impl->m_modulusBytes = static_cast<std::size_t>(EVP_PKEY_get_size(owned.get()));
    impl->m_pkey = std::move(owned);
    impl->m_context = std::move(context);
    m_impl = std::move(impl);
}

QIVKRYKey::KeyType QIVKRYKey::getKeyType() const { return m_impl ? m_impl->m_type : KEYTYPE_NONE; }
QIVKRYKey::KeyAlgorithm QIVKRYKey::getKeyAlgorithm() const { return m_impl ? m_impl->m_algorithm : KEYALG_NONE; }
QIVKRYKey::KeyFormat QIVKRYKey::getKeyFormat() const { return m_impl ? m_impl->m_format : KEYFORMAT_NONE; }
bool QIVKRYKey::isTokenKey() const { return m_impl && m_impl->m_token; }
EVP_PKEY* QIVKRYKey::evpKey() const { return m_impl ? m_impl->m_pkey.get() : nullptr; }
const QIVKRYTokenKeyOps* QIVKRYKey::tokenOps() const { return m_impl ? m_impl->m_token.get() : nullptr; }
std::size_t QIVKRYKey::modulusBytes() const { return m_impl ? m_impl->m_modulusBytes : 0; }

QIVBuffer QIVKRYKey::getKeyBlob() const {
    if (!m_impl || m_impl->m_type != KEYTYPE_SECRET) QIV_THROW(QIVKRY_E_KEY, "the key has no raw bytes");
    return m_impl->m_raw;
}

// Unlike getKeyBlob, answers a key without raw bytes with a default buffer instead of an
// exception.
QIVASNCBuffer QIVKRYKey::keyBytes() const {
    if (!m_impl || m_impl->m_type != KEYTYPE_SECRET) return QIVASNCBuffer();
    return m_impl->m_raw.get();
}

// The MAC belongs to the Impl and is shared by all threads, hence const: EVP_MAC_CTX_dup accepts
// it, EVP_MAC_update does not. The pointer is good only while the key's Impl lives.
const EVP_MAC_CTX* QIVKRYKey::rejectionMac() const {
    if (!m_impl) QIV_THROW(QIVKRY_E_KEY, "empty key");
    const Impl& impl = *m_impl;
    if (!impl.m_rejectionReady.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(impl.m_rejectionLock);
        // Another thread may have built the MAC while this one waited for the lock. If
        // newRejectionMac throws, the flag stays false.
        if (!impl.m_rejectionReady.load(std::memory_order_relaxed)) {
            impl.m_rejectionMac = impl.newRejectionMac();
            impl.m_rejectionReady.store(true, std::memory_order_release);
        }
    }
    return impl.m_rejectionMac.get();
}

QIVKRYKey::PreparedContext::PreparedContext(PreparedContext&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_slot(other.m_slot), m_ctx(other.m_ctx) {
    // Without this both leases would return the same context, and two later callers could be lent
    // it at once.
    other.m_ctx = nullptr;
}

QIVKRYKey::PreparedContext& QIVKRYKey::PreparedContext::operator=(PreparedContext&& other) noexcept {
    if (this != &other) {
        // The context held so far goes back first; overwriting m_ctx would lose it.
        release();
        m_owner = std::move(other.m_owner);
        m_slot = other.m_slot;
        m_ctx = other.m_ctx;
        other.m_ctx = nullptr;
    }
    return *this;
}

QIVKRYKey::PreparedContext::~PreparedContext() { release(); }

void QIVKRYKey::PreparedContext::release() noexcept {
    if (m_ctx == nullptr) return;
    if (m_owner)
        m_owner->giveBack(m_slot, m_ctx);
    else
        EVP_PKEY_CTX_free(m_ctx);
    m_ctx = nullptr;
    // Comes after giveBack because this may be the last reference, and dropping it destroys the
    // pool.
    m_owner.reset();
}

QIVKRYKey::PreparedContext QIVKRYKey::preparedContext(
    unsigned slot, const QIVKRYSoftwareContext& context,
    EVP_PKEY_CTX* (*make)(EVP_PKEY*, const QIVKRYSoftwareContext&)) const {
    if (!m_impl || !m_impl->m_pkey || slot >= kContextSlots) QIV_THROW(QIVKRY_E_KEY, "not a software key");
    const Impl& impl = *m_impl;
    PreparedContext lease;
    // The slots hold only contexts made in the key's own library context. For another one a fresh
    // context is made, and with no owner set, release frees it.
    if (impl.m_context.get() != &context) {
        lease.m_ctx = make(impl.m_pkey.get(), context);
        return lease;
    }
    EVP_PKEY_CTX* prepared = impl.m_prepared[slot].load(std::memory_order_acquire);
    if (prepared == nullptr) {
        // This guard has to end before takeIdle, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(impl.m_preparedLock);
        prepared = impl.m_prepared[slot].load(std::memory_order_relaxed);
        if (prepared == nullptr) {
            // Room for the idle ones first, so that handing one back never
            // allocates.
            impl.m_idle[slot].reserve(Impl::kIdle);
            prepared = make(impl.m_pkey.get(), context);
            // The slot stays null, so the next call tries again; the caller gets a lease without a
            // context.
            if (prepared == nullptr) return lease;
            impl.m_prepared[slot].store(prepared, std::memory_order_release);
        }
    }
    // The prepared context itself is only ever duplicated, which reads it,
    // so threads share it; a lease gets an idle duplicate or a new one.
    lease.m_ctx = impl.takeIdle(slot);
    if (lease.m_ctx == nullptr) lease.m_ctx = EVP_PKEY_CTX_dup(prepared);
    if (lease.m_ctx != nullptr) {
        // Set only when there is a context to return, so a failed duplication gives an empty
        // lease.
        lease.m_owner = m_impl;
        lease.m_slot = slot;
    }
    return lease;
}
