/*
 * Registers the fields of a CRL in the order of its ASN.1 definition and marks those that may be
 * absent.
 */
#include "platform/x509/qivasncertificatelist.h"

QIVASNTBSCertList::QIVASNTBSCertList(QIVASNSecurityType security) : QIVASNSequence(security) {
    version.set_optional(true);
    nextUpdate.set_optional(true);
    revokedCertificates.set_optional(true);
    crlExtensions.set_optional(true);
    // The line above marks the [0] wrapper as optional; this one marks the Extensions object
    // inside it.
    crlExtensions->set_optional(true);
    register_child(&version);
    register_child(&signature);
    register_child(&issuer);
    register_child(&thisUpdate);
    register_child(&nextUpdate);
    register_child(&revokedCertificates);
    register_child(&crlExtensions);
}

QIVASNCertificateList::QIVASNCertificateList(QIVASNSecurityType security) : QIVASNKeptSequence(security) {
    register_child(&tbsCertList);
    register_child(&signatureAlgorithm);
    register_child(&signatureValue);
}
