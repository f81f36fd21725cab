#include "trel_pkcs7/src/pkcs7ber.h"

#include <utility>

#include "platform/asn1/qivasnber.h"
#include "trel_pkcs7/src/pkcs7types.h"

namespace {

[[nodiscard]] int decodeAll(QIVASNObject& object, const QIVASNCBuffer& in, TRELReading reading) {
    QIVTRELReadInPlace scope(reading == TRELReading::IN_PLACE ? in : QIVASNCBuffer());
    return qivasn_decode_all(object, in);
}

}  // namespace

[[nodiscard]] int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in, QIVASNBuffer& holder,
                                    TRELReading reading) {
    const int strict = decodeAll(object, in, reading);
    if (strict == QIVASN_OK) return QIVASN_OK;
    // No type of these messages is an implicitly tagged collection of
    // OCTET STRINGs, so OCTET STRING segments under a context tag can only
    // be the constructed form of encryptedContent: they are joined, and the
    // content is read in one piece.
    QIVASNBuffer rewritten(holder.security());
    bool changed = false;
    const int rc = qivber::toDER(in, rewritten, changed, qivber::TaggedSegments::JOIN);
    if (rc != QIVASN_OK) return rc;
    if (!changed) return strict;
    holder = std::move(rewritten);
    return decodeAll(object, holder.view(), reading);
}
