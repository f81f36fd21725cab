// The four build entry points: each chains the data, signed and enveloped
// layers in its fixed order and writes the outermost layer's DER into a new
// buffer for the caller. Every intermediate layer is deleted as soon as the
// next one has been built from it, except those the message is written
// from (the SignedData that it encrypts, the EnvelopedData that it carries).
#include <memory>

#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7builderbuild");

namespace {

// Owning the layer through a pointer lets reset() free it before the function ends, while an early
// return or an exception still frees it.
typedef std::unique_ptr<QIVTRELContentInfo> Layer;

}  // namespace

// The earlier outermost layer is saved before the body overwrites the builder's pointer, so a
// nested object hides it only for its own lifetime.
QIVTRELPKCS7Builder::OutermostLayer::OutermostLayer(QIVTRELPKCS7Builder& builder)
    : m_builder(builder), m_previous(builder.m_outermost) {
    builder.m_outermost = this;
}

// Restoring the saved pointer is right only if nested objects end in reverse order of creation, as
// locals do.
QIVTRELPKCS7Builder::OutermostLayer::~OutermostLayer() { m_builder.m_outermost = m_previous; }

OM_uint32 QIVTRELPKCS7Builder::OutermostLayer::write(QIVASNBuffer** output) {
    // Held here until the write succeeds, so a partly written buffer is freed on failure and never
    // reaches the caller.
    std::unique_ptr<QIVASNBuffer> der(new (std::nothrow) QIVASNBuffer(0));
    if (!der) return TREL_S_NO_MEMORY;
    // A null status pointer means no signature was tied to the writing; the failure then gives
    // TREL_S_INTERNAL, as it does when the signature itself succeeded.
    if (m_layer.write(*der) != QIVASN_OK) {
        // A signature that failed while the message was written keeps its status.
        return m_signatureStatus && *m_signatureStatus != TREL_S_SUCCESS ? *m_signatureStatus : TREL_S_INTERNAL;
    }
    *output = der.release();
    return TREL_S_SUCCESS;
}

bool QIVTRELPKCS7Builder::isMessage(const QIVTRELContentInfo& layer) const {
    // Compares addresses, not contents: a separate layer with the same contents is not the
    // message.
    return m_outermost != nullptr && &layer == &m_outermost->m_layer;
}

bool QIVTRELPKCS7Builder::isWrittenInMessage(const QIVTRELContentInfo& layer) const {
    return isMessage(layer) || (m_outermost != nullptr && &layer == m_outermost->m_carried);
}

OM_uint32 QIVTRELPKCS7Builder::buildSignOnly(const QIVASNAlgorithmID& digestAlgorithm, QIVTRELInputList& input,
                                             bool detached, QIVASNBuffer** output, QIVASNBuffer** detachedOutput) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildSignOnly");
    if (output != nullptr) *output = nullptr;
    if (detachedOutput != nullptr) *detachedOutput = nullptr;
    // Only the chosen pointer is required: with `detached` true and a null `detachedOutput` the
    // call is refused even when `output` is given.
    QIVASNBuffer** destination = detached ? detachedOutput : output;
    if (destination == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;

    Layer data(new QIVTRELContentInfo);
    // The status can be ignored because buildData returns TREL_S_SUCCESS on its only path. The
    // layer borrows the input's bytes, so the input buffer must stay unchanged until the message
    // is written.
    buildData(input.front(), *data);
    OutermostLayer message(*this);
    // The input buffer is passed as the external data too, so the signature is made over the input
    // bytes themselves.
    OM_uint32 status = buildSignedData(digestAlgorithm, *data, input.front(), detached, message.layer());
    // The layer can go before the write because the bytes it lent belong to the input buffer.
    data.reset();
    if (status != TREL_S_SUCCESS) return status;
    return message.write(destination);
}

OM_uint32 QIVTRELPKCS7Builder::buildEncryptOnly(OM_uint32 qop, QIVTRELInternalNameSet* recipients,
                                                QIVTRELInputList& input, QIVASNBuffer** output) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildEncryptOnly");
    if (output == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;
    *output = nullptr;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    OutermostLayer message(*this);
    // The content is encrypted only during write(), which reads the lent input bytes at that
    // point.
    OM_uint32 status = buildEnvelopedData(qop, recipients, *data, message.layer());
    if (status != TREL_S_SUCCESS) return status;
    return message.write(output);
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
    // The signed layer (over the lent input) is written where its
    // ciphertext goes in the message and encrypted there: it lives until
    // the message is written.
    OutermostLayer message(*this);
    status = buildEnvelopedData(qop, recipients, *signedLayer, message.layer());
    if (status != TREL_S_SUCCESS) return status;
    return message.write(output);
}

OM_uint32 QIVTRELPKCS7Builder::buildEncryptThenSign(OM_uint32 qop, const QIVASNAlgorithmID& digestAlgorithm,
                                                    QIVTRELInternalNameSet* recipients, QIVTRELInputList& input,
                                                    QIVASNBuffer** output) {
    TREL_SCOPE("QIVTRELPKCS7Builder::buildEncryptThenSign");
    if (output == nullptr || input.empty()) return TREL_S_BAD_ARGUMENT;
    *output = nullptr;

    Layer data(new QIVTRELContentInfo);
    buildData(input.front(), *data);
    // The enveloped layer is carried by the message: its ciphertext is made
    // straight into the message as it is written. What is left of it once
    // the message has taken its fields over lives as long as the message.
    Layer enveloped(new QIVTRELContentInfo);
    OutermostLayer message(*this);
    message.carry(*enveloped);
    OM_uint32 status = buildEnvelopedData(qop, recipients, *data, *enveloped);
    data.reset();
    if (status != TREL_S_SUCCESS) return status;
    // No external data: the signature covers the enveloped layer, which
    // this layer carries; it is made once that is written into the message.
    status = buildSignedData(digestAlgorithm, *enveloped, nullptr, false, message.layer());
    if (status != TREL_S_SUCCESS) return status;
    return message.write(output);
}
