// The record behind an environment handle (idup_env_t).
#ifndef TREL_GSSENV_ENELEMENT_H
#define TREL_GSSENV_ENELEMENT_H

#include "platform/crypto/qivkryfactory.h"
#include "trel_gssenv/src/credmanager.h"
#include "trel_idup.h"

struct ccElement {
    // Starts with the default provider: the software one alone.
    ccElement();
    ~ccElement();
    ccElement(const ccElement&) = delete;
    ccElement& operator=(const ccElement&) = delete;

    TRELSignerCertCallback ccSignerCertCallback;        // first member: all null until set
    QIVKRYCompositeAlgorithmFactory* ccAlgorithmFactory;  // owned; replaced by each provider switch
    crElement* ccCred;                                  // not owned
    gss_OID_set ccServices;                             // owned until remove hands it back
};

#endif
