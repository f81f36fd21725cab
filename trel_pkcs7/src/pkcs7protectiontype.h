// QIVTRELProtectionType: which layers the parse driver found, as the
// protection-type numbers of the protect options: 1 signed data, 2
// enveloped data, 3 signed inside enveloped, 6 enveloped inside signed, 7
// a detached signature. 0, 4 and 5 are never found.
#ifndef TREL_PKCS7_PKCS7PROTECTIONTYPE_H
#define TREL_PKCS7_PKCS7PROTECTIONTYPE_H

#include "trel_idup.h"

class QIVTRELProtectionType {
public:
    explicit QIVTRELProtectionType(OM_uint32 value = 0) : m_value(value) {}
    OM_uint32 setValue(OM_uint32 value) {
        m_value = value;
        return 0;
    }
    OM_uint32 getValue() const { return m_value; }

private:
    OM_uint32 m_value;
};

#endif
