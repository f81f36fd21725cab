// Selectors from object identifiers to the codes the builder switches on,
// and from an encryption QOP to its algorithm. Identifiers are compared by
// value; an AlgorithmIdentifier's parameters are never looked at.
#include <cstddef>

#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_status.h"
#include "trel_utils/src/treloid.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderdetermine");

namespace {

// The position (1-based) of the first table entry equal to `oid`, or 0.
template <std::size_t N>
[[nodiscard]] int firstMatch(const QIVASNObjectID& oid, const int (&entries)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (trelIsTableOID(oid, entries[i])) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

bool QIVTRELPKCS7Builder::isContentTypeEqual(const QIVTRELContentInfo& contentInfo, gss_OID type) {
    TREL_SCOPE("QIVTRELPKCS7Builder::isContentTypeEqual");
    return type != nullptr && type->length != 0 && trelIsOID(contentInfo.contentType, type);
}

int QIVTRELPKCS7Builder::determineQualityOfProtection(const QIVASNAlgorithmID& algorithm) {
    TREL_SCOPE("QIVTRELPKCS7Builder::determineQualityOfProtection");
    // In CipherKind order.
    static const int kOrder[] = {TREL_OID_RC2_CBC,     TREL_OID_RC4,         TREL_OID_DES_CBC,
                                 TREL_OID_DES_EDE3_CBC, TREL_OID_AES128_CBC, TREL_OID_AES256_CBC};
    return firstMatch(algorithm.algorithm, kOrder);
}

int QIVTRELPKCS7Builder::determineQOPAndKeySize(OM_uint32 qop, QIVASNAlgorithmID& algorithm, int* bits) {
    TREL_SCOPE("QIVTRELPKCS7Builder::determineQOPAndKeySize");
    gss_OID entry = nullptr;
    unsigned keyBits = 0;
    int status = trel_qop_to_oid(qop, &entry, &keyBits);
    if (status != TREL_S_SUCCESS) return status;
    algorithm.algorithm.set_value(static_cast<const unsigned char*>(entry->elements), entry->length);
    *bits = static_cast<int>(keyBits);
    return TREL_S_SUCCESS;
}

int QIVTRELPKCS7Builder::determineQualityOfSigning(const QIVASNAlgorithmID& digestAlgorithm) {
    TREL_SCOPE("QIVTRELPKCS7Builder::determineQualityOfSigning");
    static const int kOrder[] = {TREL_OID_SHA1, TREL_OID_MD5, TREL_OID_MD2};
    static const int kKind[] = {0, DIGEST_SHA1, DIGEST_MD5, DIGEST_MD2};
    return kKind[firstMatch(digestAlgorithm.algorithm, kOrder)];
}

int QIVTRELPKCS7Builder::determineDigestEncryptionAlgorithm(const QIVASNAlgorithmID& algorithm) {
    TREL_SCOPE("QIVTRELPKCS7Builder::determineDigestEncryptionAlgorithm");
    return trelIsTableOID(algorithm.algorithm, TREL_OID_RSA_ENCRYPTION) ? 1 : 0;
}
