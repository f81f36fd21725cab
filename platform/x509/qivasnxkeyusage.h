// KeyUsage ::= BIT STRING { digitalSignature (0), nonRepudiation (1),
//     keyEncipherment (2), dataEncipherment (3), keyAgreement (4),
//     keyCertSign (5), cRLSign (6), encipherOnly (7), decipherOnly (8) }
// (RFC 5280 4.2.1.3), the value of the extension 2.5.29.15.
#ifndef QIV_X509_QIVASNXKEYUSAGE_H
#define QIV_X509_QIVASNXKEYUSAGE_H

#include "platform/asn1/qivasnprimitive.h"

class QIVASNx509Certificate;

class QIVASNXKeyUsage : public QIVASNBitString {
public:
    // The named bits as get_value gives them.
    static constexpr long DIGITAL_SIGNATURE = 0x01;
    static constexpr long NON_REPUDIATION = 0x02;

    explicit QIVASNXKeyUsage(QIVASNSecurityType security = 0) : QIVASNBitString(security) {}

    // Named bit n at the value 2^n: digitalSignature 1, nonRepudiation 2,
    // keyEncipherment 4 ... decipherOnly 256. Bits past decipherOnly are
    // ignored. QIVASN_E_EMPTY without a value.
    int get_value(long& bits) const;
    // Sets the named bits of `bits` (0 to 511), written without trailing
    // zero bits as DER wants for named bit lists.
    int set_value(long bits);

    // The named bits of the certificate's KeyUsage extension, the first one
    // when it has several: QIVASN_OK with `bits` set; QIVASN_E_EMPTY when
    // the certificate has none; the reading's error when the extension's
    // value is not exactly one KeyUsage. `bits` changes only on QIVASN_OK.
    static int ofCertificate(const QIVASNx509Certificate& certificate, long& bits);
};

#endif
