// ANY: one complete encoding of any type, kept byte for byte (identifier,
// length and contents). Reading checks that it is well-formed DER down to
// its innermost constructed parts, but does not interpret it.
#ifndef QIV_ASN1_QIVASNANY_H
#define QIV_ASN1_QIVASNANY_H

#include "platform/asn1/qivasnobject.h"

class QIVASNAny : public QIVASNObject {
public:
    explicit QIVASNAny(QIVASNSecurityType security = 0) : QIVASNObject(security) {}
    QIVASNAny(const QIVASNAny&) = default;
    QIVASNAny& operator=(const QIVASNAny&) = default;

    // Sets the value from exactly one DER encoding; QIVASN_E_TRAILING when
    // bytes follow it. The value is unchanged on failure.
    int set_value(const unsigned char* der, unsigned long length);
    int set_value(const QIVASNObject& object);
    // A view of the whole encoding; QIVASN_E_EMPTY without a value.
    int get_value(QIVASNCBuffer& der) const;
    // Decodes the held encoding into `object`.
    int get_value(QIVASNObject& object) const;

    int read(QIVASNCBuffer& in) override;
    int write(QIVASNBuffer& out) const override;
    bool accepts_tag(unsigned char) const override { return true; }
    bool has_value() const override { return m_valid; }
    void clear() override;

private:
    // The flag first: it takes room the base leaves over.
    bool m_valid = false;
    QIVASNInlineBytes m_der;
};

#endif
