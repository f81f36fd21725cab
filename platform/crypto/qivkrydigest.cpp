// Digests and the PKCS#1 DigestInfo. MD5 and SHA-1 come from the context's
// providers; MD2, which OpenSSL 3 no longer carries, from Nettle.
#include <nettle/md2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

namespace qivkry {

namespace {

// The DER DigestInfo up to the digest bytes (RFC 8017, section 9.2, note 1):
// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING (digest length) }.
const unsigned char kMd2Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
const unsigned char kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const unsigned char kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                     0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
static_assert(sizeof kSha1Prefix + 20 == kMaxDigestInfo, "DigestInfo room");

// Hands `data` to `update` piece by piece, or, with `copyTo`, in blocks
// each copied to it right after it is digested: a block is small enough to
// still be in the nearest cache then, so large data is read from memory once.
template <class Update>
void digestBlocks(const QIVASNSegments& data, QIVASNBuffer* copyTo, Update&& update) {
    if (copyTo != nullptr) copyTo->reserve(data.length());
    for (const QIVASNCBuffer& piece : data) {
        if (copyTo == nullptr) {
            if (!piece.empty()) update(piece.data(), piece.length());
            continue;
        }
        constexpr std::size_t kBlock = 64 * 1024;
        for (std::size_t at = 0; at < piece.length(); at += kBlock) {
            const std::size_t n = std::min(kBlock, piece.length() - at);
            update(piece.data() + at, n);
            copyTo->append(piece.data() + at, n);
        }
    }
}

}  // namespace

std::size_t digestInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNSegments& data,
                       unsigned char* out, QIVASNBuffer* copyTo) {
    if (digest == Digest::MD2) {
        // Not an approved algorithm: a FIPS context refuses it as OpenSSL would.
        if (context.isFips()) QIV_THROW(QIVKRY_E_UNAVAILABLE, "MD2 is not available in FIPS mode");
        md2_ctx md2;
        md2_init(&md2);
        digestBlocks(data, copyTo, [&](const unsigned char* bytes, std::size_t n) { md2_update(&md2, n, bytes); });
        md2_digest(&md2, MD2_DIGEST_SIZE, out);
        return MD2_DIGEST_SIZE;
    }
    const EVP_MD* md = digest == Digest::MD5 ? context.md5() : context.sha1();
    unsigned int length = 0;
    if (copyTo == nullptr && data.count() <= 1) {
        // One call, no context to allocate. EVP_Digest takes no null pointer
        // even for empty data.
        static const unsigned char kNothing = 0;
        const unsigned char* bytes = data.count() != 0 ? data[0].data() : &kNothing;
        if (EVP_Digest(bytes, data.length(), out, &length, md, nullptr) != 1)
            QIVKRY_THROW(QIVKRY_E_CRYPTO, "digest failed");
        return length;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) QIVKRY_THROW(QIVKRY_E_CRYPTO, "digest failed");
    digestBlocks(data, copyTo, [&](const unsigned char* bytes, std::size_t n) {
        if (EVP_DigestUpdate(ctx.get(), bytes, n) != 1) QIVKRY_THROW(QIVKRY_E_CRYPTO, "digest failed");
    });
    if (EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) QIVKRY_THROW(QIVKRY_E_CRYPTO, "digest failed");
    return length;
}

std::size_t digestInfoInto(Digest digest, const QIVKRYSoftwareContext& context, const QIVASNSegments& data,
                           unsigned char* out) {
    const unsigned char* prefix = digest == Digest::MD2 ? kMd2Prefix : digest == Digest::MD5 ? kMd5Prefix : kSha1Prefix;
    std::size_t prefixLength = digest == Digest::SHA1 ? sizeof kSha1Prefix : sizeof kMd5Prefix;
    std::memcpy(out, prefix, prefixLength);
    return prefixLength + digestInto(digest, context, data, out + prefixLength);
}

}  // namespace qivkry

namespace {

QIVBuffer digestBuffer(qivkry::Digest digest, const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                       QIVASNBuffer* copyTo) {
    unsigned char bytes[20];
    std::size_t length = qivkry::digestInto(digest, QIVKRYAlgorithmFactory::contextOf(factory), data, bytes, copyTo);
    return QIVBuffer(length, bytes);
}

}  // namespace

QIVBuffer QIVKRYUtility::digestData_MD5(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                        QIVASNBuffer* copyTo) {
    return digestBuffer(qivkry::Digest::MD5, data, factory, copyTo);
}

QIVBuffer QIVKRYUtility::digestData_MD2(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                        QIVASNBuffer* copyTo) {
    return digestBuffer(qivkry::Digest::MD2, data, factory, copyTo);
}

QIVBuffer QIVKRYUtility::digestData_SHA1(const QIVASNSegments& data, const QIVKRYAlgorithmFactory* factory,
                                        QIVASNBuffer* copyTo) {
    return digestBuffer(qivkry::Digest::SHA1, data, factory, copyTo);
}
