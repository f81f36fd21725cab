// Reading a message that a peer wrote, in DER or in BER (RFC 2315 section 3
// allows either): the object model reads the BER framing itself where the
// bytes lie (QIVASNPeerReading), so a message costs no rewriting whichever
// framing it came in.
#ifndef TREL_PKCS7_PKCS7BER_H
#define TREL_PKCS7_PKCS7BER_H

#include "platform/asn1/qivasnobject.h"
#include "platform/asn1/qivasnbuffer.h"

// Decodes `in` into `object` as a peer's message; nothing may follow the
// encoding. Its content and encryptedContent are read in place
// (QIVTRELReadInPlace): the object points into `in`, which must stay as
// long as it does, and a content or ciphertext that came in segments is
// those segments. QIVASN_OK, or the status of the framing check or of the
// decoding that failed.
[[nodiscard]] int trelDecodeMessage(QIVASNObject& object, const QIVASNCBuffer& in);

#endif
