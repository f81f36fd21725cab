#include "trel_pkcs7/src/pkcs7ber.h"

#include <utility>

#include "platform/asn1/qivasnber.h"
#include "trel_pkcs7/src/pkcs7types.h"

namespace {

int decodeAll(QIVASNObject& object, const QIVASNCBuffer& in, TRELReading reading) {
    QIVTRELReadInPlace scope(reading == TRELReading::IN_PLACE ? in : QIVASNCBuffer());
    return qivasn_decode_all(object, in);
}

}  // namespace

int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in, QIVASNBuffer& holder, TRELReading reading) {
    const QIVASNPeerReading peer;
    const int strict = decodeAll(object, in, reading);
    if (strict == QIVASN_OK) return QIVASN_OK;
    // OCTET STRINGs under a context tag stay as they are: only the field
    // knows whether they are the segments of an implicitly tagged string
    // (encryptedContent, which its reader joins) or the elements an explicit
    // tag holds, of which there may be only one.
    QIVASNBuffer rewritten(holder.security());
    bool changed = false;
    const int rc = qivber::toDER(in, rewritten, changed);
    if (rc != QIVASN_OK) return rc;
    if (!changed) return strict;
    holder = std::move(rewritten);
    return decodeAll(object, holder.view(), reading);
}
