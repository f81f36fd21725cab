#include "trel_pkcs7/src/pkcs7ber.h"

#include "platform/asn1/qivasnber.h"
#include "trel_pkcs7/src/pkcs7types.h"

[[nodiscard]] int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in) {
    // The framing pass runs only if the reader meets an indefinite length;
    // whatever else it would refuse, the reader refuses too.
    const QIVASNPeerReading peer(in);
    const QIVTRELReadInPlace scope(in);
    return qivasn_decode_all(object, in);
}
