#include "trel_pkcs7/src/pkcs7ber.h"

#include "platform/asn1/qivasnber.h"
#include "trel_pkcs7/src/pkcs7types.h"

int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in, TRELReading reading) {
    const QIVASNPeerReading peer(in);
    if (peer.status() != QIVASN_OK) return peer.status();
    QIVTRELReadInPlace scope(reading == TRELReading::IN_PLACE ? in : QIVASNCBuffer());
    return qivasn_decode_all(object, in);
}
