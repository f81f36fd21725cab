// KeyUsage ::= BIT STRING { digitalSignature (0), nonRepudiation (1),
//     keyEncipherment (2), dataEncipherment (3), keyAgreement (4),
//     keyCertSign (5), cRLSign (6), encipherOnly (7), decipherOnly (8) }
// (RFC 5280 4.2.1.3), the value of the extension 2.5.29.15.
#ifndef QIV_X509_QIVASNXKEYUSAGE_H
#define QIV_X509_QIVASNXKEYUSAGE_H

#include "platform/asn1/qivasnprimitive.h"

class QIVASNXKeyUsage : public QIVASNBitString {
public:
    explicit QIVASNXKeyUsage(QIVASNSecurityType security = 0) : QIVASNBitString(security) {}

    // Named bit n at the value 2^n: digitalSignature 1, nonRepudiation 2,
    // keyEncipherment 4 ... decipherOnly 256. Bits past decipherOnly are
    // ignored. QIVASN_E_EMPTY without a value.
    int get_value(long& bits) const;
    // Sets the named bits of `bits` (0 to 511), written without trailing
    // zero bits as DER wants for named bit lists.
    int set_value(long bits);
};

#endif
