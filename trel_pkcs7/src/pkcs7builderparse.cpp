// The parse driver: peels a message's layers off one recursion level per
// layer, verifying signed layers and opening enveloped ones, and reports
// which combination it found.
//
// The four legitimate shapes (signed, enveloped, and one of each inside the
// other) have at most two protected layers; an enveloped layer may hold any
// whole ContentInfo, so a message could otherwise nest without bound. A
// third protected layer is refused as a message no protection writes.
#include <cstring>
#include <memory>

#include "platform/asn1/qivasnalgorithmid.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/pkcs7ber.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7protectiontype.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builder");

namespace {

constexpr unsigned kMaxProtectedLayers = 2;

// A layer object whose pointer is handed down by address: whatever is still
// held when the scope ends (also by an exception) is deleted.
struct HeldContentInfo {
    QIVTRELContentInfo* p = nullptr;
    HeldContentInfo() = default;
    explicit HeldContentInfo(QIVTRELContentInfo* q) : p(q) {}
    HeldContentInfo(const HeldContentInfo&) = delete;
    HeldContentInfo& operator=(const HeldContentInfo&) = delete;
    ~HeldContentInfo() { delete p; }
};

struct HeldAlgorithms {
    QIVTRELAlgorithmList* p = nullptr;
    HeldAlgorithms() = default;
    HeldAlgorithms(const HeldAlgorithms&) = delete;
    HeldAlgorithms& operator=(const HeldAlgorithms&) = delete;
    ~HeldAlgorithms() { QIVTRELPKCS7Builder::releaseObjectList(&p); }
};

struct HeldSigners {
    QIVTRELInternalNameSet* p = nullptr;
    HeldSigners() = default;
    HeldSigners(const HeldSigners&) = delete;
    HeldSigners& operator=(const HeldSigners&) = delete;
    ~HeldSigners() { QIVTRELPKCS7Builder::releaseNameSet(&p); }
};

// Fills an empty algorithm output with the list's first entry, so that the
// outermost signed layer's first verified signer decides. The entry moves
// out of the list, which its holder releases right after.
void takeFirstDigestAlgorithm(QIVTRELAlgorithmList& list, QIVASNAlgorithmID** out) {
    if (*out != nullptr || list.empty()) return;
    *out = list.front();
    list.front() = nullptr;
}

// The protection found so far, after one more layer: `first` when it is the
// first layer, `nested` when the layer sits inside one of type `outer`.
void recordLayer(QIVTRELProtectionType** type, OM_uint32 first, OM_uint32 outer, OM_uint32 nested) {
    if (*type == nullptr)
        *type = new QIVTRELProtectionType(first);
    else if ((*type)->getValue() == outer)
        (*type)->setValue(nested);
}

}  // namespace

OM_uint32 QIVTRELPKCS7Builder::parseInternal(QIVTRELContentInfo** contentInfo, QIVASNBuffer* external,
                                             QIVTRELProtectionType** type,
                                             QIVASNAlgorithmID** contentEncryptionAlgorithm,
                                             QIVASNAlgorithmID** digestAlgorithm, QIVTRELContentInfo** inner,
                                             QIVTRELInternalNameSet** signers, struct tm* signingTime,
                                             unsigned layers) {
    TREL_SCOPE("QIVTRELPKCS7Builder::parseInternal");
    // This level owns the layer from now on, whatever happens to it.
    HeldContentInfo layer(*contentInfo);
    *contentInfo = nullptr;

    if (isContentTypeEqual(*layer.p, TRELGetOID(TREL_OID_PKCS7_DATA))) {
        // Data is an OCTET STRING, or nothing at all.
        const int selected = layer.p->content.get().selected();
        if (layer.p->content.has_value() && selected != QIVTRELContent::DATA) return TREL_S_BAD_MESSAGE;
        if (*inner != layer.p) delete *inner;
        *inner = layer.p;
        layer.p = nullptr;
        return TREL_S_SUCCESS;
    }
    const bool isSigned = isContentTypeEqual(*layer.p, TRELGetOID(TREL_OID_PKCS7_SIGNED_DATA));
    const bool isEnveloped = !isSigned && isContentTypeEqual(*layer.p, TRELGetOID(TREL_OID_PKCS7_ENVELOPED_DATA));
    if (!isSigned && !isEnveloped) return TREL_S_UNEXPECTED_CONTENT_TYPE;
    if (layers >= kMaxProtectedLayers) return TREL_S_BAD_MESSAGE;

    HeldContentInfo next;
    OM_uint32 status;
    if (isSigned) {
        HeldAlgorithms algorithms;
        HeldSigners layerSigners;
        status = parseSignedData(&algorithms.p, &layerSigners.p, &layer.p, external, &next.p, signingTime);
        delete layer.p;
        layer.p = nullptr;
        if (status != TREL_S_SUCCESS) return status;
        recordLayer(type, TREL_PROT_SIGN, TREL_PROT_ENCRYPT, TREL_PROT_SIGN_ENCRYPT);
        takeFirstDigestAlgorithm(*algorithms.p, digestAlgorithm);
        // The outermost signed layer names the signers; an inner one's set
        // goes with it instead of replacing (and losing) the outer one.
        if (*signers == nullptr) {
            *signers = layerSigners.p;
            layerSigners.p = nullptr;
        }
    } else {
        QIVASNAlgorithmID* algorithm = nullptr;
        status = parseEnvelopedData(nullptr, &layer.p, &next.p, &algorithm);
        std::unique_ptr<QIVASNAlgorithmID> held(algorithm);
        if (status != TREL_S_SUCCESS) return status;
        recordLayer(type, TREL_PROT_ENCRYPT, TREL_PROT_SIGN, TREL_PROT_ENCRYPT_SIGN);
        // Each enveloped layer's algorithm replaces the one before, so the
        // innermost layer's is reported.
        delete *contentEncryptionAlgorithm;
        *contentEncryptionAlgorithm = held.release();
    }
    return parseInternal(&next.p, external, type, contentEncryptionAlgorithm, digestAlgorithm, inner, signers,
                         signingTime, layers + 1);
}

OM_uint32 QIVTRELPKCS7Builder::parse(QIVTRELInputList& input, QIVASNBuffer* detachedSignature,
                                     QIVTRELProtectionType** type, QIVASNAlgorithmID** contentEncryptionAlgorithm,
                                     QIVASNAlgorithmID** digestAlgorithm, QIVASNBuffer& data,
                                     QIVTRELInternalNameSet** signers, struct tm* signingTime) {
    TREL_SCOPE("QIVTRELPKCS7Builder::parse");
    *type = nullptr;
    *contentEncryptionAlgorithm = nullptr;
    *digestAlgorithm = nullptr;
    *signers = nullptr;
    std::memset(signingTime, 0, sizeof *signingTime);
    if (input.empty() || input.front() == nullptr) return TREL_S_BAD_ARGUMENT;

    // The message is read in place: its content and encryptedContent point
    // into the caller's bytes (into their segments, for a message in BER),
    // which outlive every layer read from them.
    HeldContentInfo message(new QIVTRELContentInfo);
    HeldContentInfo inner;
    // The whole buffer must be the one encoding: trailing bytes are refused.
    const QIVASNBuffer& encoding = detachedSignature != nullptr ? *detachedSignature : *input.front();
    OM_uint32 status = trelDecodeMessage(*message.p, encoding.view()) == QIVASN_OK
                           ? TREL_S_SUCCESS
                           : TREL_S_BAD_MESSAGE;
    if (status == TREL_S_SUCCESS && detachedSignature == nullptr) {
        status = parseInternal(&message.p, nullptr, type, contentEncryptionAlgorithm, digestAlgorithm, &inner.p,
                               signers, signingTime);
        if (status == TREL_S_SUCCESS) status = parseData(inner.p, data);
    } else if (status == TREL_S_SUCCESS) {
        // The signed layer digests the content given beside the signature,
        // not anything the signature carries.
        HeldAlgorithms algorithms;
        status = parseSignedData(&algorithms.p, signers, &message.p, input.front(), &inner.p, signingTime);
        if (status == TREL_S_SUCCESS) {
            if (*type == nullptr) *type = new QIVTRELProtectionType;
            (*type)->setValue(TREL_PROT_SIGN_DETACHED);
            takeFirstDigestAlgorithm(*algorithms.p, digestAlgorithm);
        }
    }
    if (status != TREL_S_SUCCESS) {
        delete *type;
        *type = nullptr;
        delete *contentEncryptionAlgorithm;
        *contentEncryptionAlgorithm = nullptr;
        delete *digestAlgorithm;
        *digestAlgorithm = nullptr;
    }
    return status;
}
