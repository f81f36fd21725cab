// QIVTRELProtectionType: which layers the parse driver found, as the
// protection types of the protect options: TREL_PROT_SIGN (signed data),
// TREL_PROT_ENCRYPT (enveloped data), TREL_PROT_SIGN_ENCRYPT (signed inside
// enveloped), TREL_PROT_ENCRYPT_SIGN (enveloped inside signed),
// TREL_PROT_SIGN_DETACHED (a detached signature). 0, 4 and 5 are never found.
#ifndef TREL_PKCS7_PKCS7PROTECTIONTYPE_H
#define TREL_PKCS7_PKCS7PROTECTIONTYPE_H

#include "trel_idup.h"
#include "trel_status.h"

class QIVTRELProtectionType {
public:
    explicit QIVTRELProtectionType(OM_uint32 value = 0) : m_value(value) {}
    void setValue(OM_uint32 value) { m_value = value; }
    OM_uint32 getValue() const { return m_value; }

private:
    OM_uint32 m_value;
};

#endif
