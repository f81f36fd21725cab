// Reading a message that a peer wrote in BER (RFC 2315 section 3 allows
// it): DER is decoded where it lies; anything else is rewritten into DER
// framing first (qivber::toDER) and decoded from that.
#ifndef TREL_PKCS7_PKCS7BER_H
#define TREL_PKCS7_PKCS7BER_H

#include "platform/asn1/qivasnobject.h"
#include "platform/asn1/qivasnbuffer.h"

// How the message's content and encryptedContent are read: copied, or in
// place (QIVTRELReadInPlace), pointing into the bytes they are read from.
enum class TRELReading { COPY, IN_PLACE };

// Decodes `in` into `object`; nothing may follow the encoding. When `in`
// is not DER, its rewriting is put in `holder` and decoded from there. Read
// in place, the object points into `in` or `holder`, which must then stay
// as long as it does. A DER input costs no copy and no second pass.
// QIVASN_OK or the status of the decoding (or of the rewriting) that failed.
[[nodiscard]] int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in, QIVASNBuffer& holder,
                                    TRELReading reading);

#endif
