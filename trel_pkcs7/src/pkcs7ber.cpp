#include "trel_pkcs7/src/pkcs7ber.h"

#include "platform/asn1/qivasnber.h"
#include "trel_pkcs7/src/pkcs7types.h"

[[nodiscard]] int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in) {
    const QIVASNPeerReading peer(in);
    if (peer.status() != QIVASN_OK) return peer.status();
    const QIVTRELReadInPlace scope(in);
    return qivasn_decode_all(object, in);
}
