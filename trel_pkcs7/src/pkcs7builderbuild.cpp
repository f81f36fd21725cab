// The four build entry points: each chains the data, signed and enveloped
// layers in its fixed order and writes the outermost layer's DER into a new
// buffer for the caller. Every intermediate layer is deleted as soon as the
// next one has been built from it.
#include <memory>

#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderbuild");

namespace {

typedef std::unique_ptr<QIVTRELContentInfo> Layer;

// The outermost layer's DER in a new buffer; TREL_S_NO_MEMORY when it cannot
// be allocated.
OM_uint32 writeLayer(const QIVTRELContentInfo& layer, QIVASNBuffer** output) {
    std::unique_ptr<QIVASNBuffer> der(new (std::nothrow) QIVASNBuffer(0));
    if (!der) return TREL_S_NO_MEMORY;
    if (layer.write(*der) != QIVASN_OK) return TREL_S_INTERNAL;
    *output = der.release();
    return TREL_S_SUCCESS;
}

}  // namespace

OM_uint32 QIVTRELPKCS7Builder::buildSignOnly(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELInputList& input,
                                             bool detached, QIVASNBuffer** output, QIVASNBuffer** detachedOutput) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildSignOnly");
    if (output != nullptr) *output = nullptr;
    if (detachedOutput != nullptr) *detachedOutput = nullptr;
    QIVASNBuffer** destination = detached ? detachedOutput : output;
    if (destination == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    Layer signedLayer(new QIVTRELContentInfo);
    m_signWhileWriting = true;
    OM_uint32 status = buildSignedData(digestAlgorithm, *data, input.front(), detached, *signedLayer);
    m_signWhileWriting = false;
    data.reset();
    const std::shared_ptr<OM_uint32> signedWhileWriting = std::move(m_signedWhileWriting);
    if (status != TREL_S_SUCCESS) return status;
    status = writeLayer(*signedLayer, destination);
    // A signature that failed while the message was written keeps its status.
    if (status != TREL_S_SUCCESS && signedWhileWriting && *signedWhileWriting != TREL_S_SUCCESS)
        status = *signedWhileWriting;
    return status;
}

OM_uint32 QIVTRELPKCS7Builder::buildOutermostEnvelopedData(OM_uint32 qop, QIVTRELInternalNameSet* recipients,
                                                           QIVTRELContentInfo& inner, QIVTRELContentInfo& out) {
    m_encryptWhileWriting = true;
    OM_uint32 status = buildEnvelopedData(qop, recipients, inner, out);
    m_encryptWhileWriting = false;
    return status;
}

OM_uint32 QIVTRELPKCS7Builder::buildEncryptOnly(OM_uint32 qop, QIVTRELInternalNameSet* recipients,
                                                QIVTRELInputList& input, QIVASNBuffer** output) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildEncryptOnly");
    if (output == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;
    *output = nullptr;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    Layer enveloped(new QIVTRELContentInfo);
    OM_uint32 status = buildOutermostEnvelopedData(qop, recipients, *data, *enveloped);
    if (status != TREL_S_SUCCESS) return status;
    return writeLayer(*enveloped, output);
}

OM_uint32 QIVTRELPKCS7Builder::buildSignThenEncrypt(OM_uint32 qop, const QIVASNAlgorithmID& digestAlgorithm,
                                                    QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                                    QIVASNBuffer** output) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildSignThenEncrypt");
    if (output == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;
    *output = nullptr;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    Layer signedLayer(new QIVTRELContentInfo);
    OM_uint32 status = buildSignedData(digestAlgorithm, *data, input.front(), false, *signedLayer);
    data.reset();
    if (status != TREL_S_SUCCESS) return status;
    Layer enveloped(new QIVTRELContentInfo);
    status = buildOutermostEnvelopedData(qop, recipients, *signedLayer, *enveloped);
    signedLayer.reset();
    if (status != TREL_S_SUCCESS) return status;
    return writeLayer(*enveloped, output);
}

OM_uint32 QIVTRELPKCS7Builder::buildEncryptThenSign(OM_uint32 qop, const QIVASNAlgorithmID& digestAlgorithm,
                                                    QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                                    QIVASNBuffer** output) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildEncryptThenSign");
    if (output == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;
    *output = nullptr;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    Layer enveloped(new QIVTRELContentInfo);
    OM_uint32 status = buildEnvelopedData(qop, recipients, *data, *enveloped);
    data.reset();
    if (status != TREL_S_SUCCESS) return status;
    // No external data: the signature covers the enveloped layer.
    Layer signedLayer(new QIVTRELContentInfo);
    status = buildSignedData(digestAlgorithm, *enveloped, nullptr, false, *signedLayer);
    enveloped.reset();
    if (status != TREL_S_SUCCESS) return status;
    return writeLayer(*signedLayer, output);
}
