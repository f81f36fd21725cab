/*
 * Keeps ASN.1 objects by owning pointer, with typed fronts for certificates and CRLs.
 */
#include "platform/x509/qivasncontainer.h"

#include "platform/x509/qivasncertificatelist.h"
#include "platform/x509/qivasnx509certificate.h"

QIVASNObjectContainer::~QIVASNObjectContainer() { clear(); }

void QIVASNObjectContainer::push_back(QIVASNObject* object) {
    if (object == nullptr) return;
    try {
        m_objects.push_back(object);
    } catch (...) {
        delete object;
        throw;
    }
}

void QIVASNObjectContainer::clear() {
    for (QIVASNObject* o : m_objects) delete o;
    // Emptying the list keeps a later clear(), or the destructor, from deleting the same objects
    // again.
    m_objects.clear();
}

void QIVASNCertificateContainer::push_back(QIVASNx509Certificate* certificate) {
    QIVASNObjectContainer::push_back(certificate);
}

QIVASNx509Certificate* QIVASNCertificateContainer::get(std::size_t index) const {
    // The cast holds as long as elements come in through the typed push_back; null from a bad
    // index stays null.
    return static_cast<QIVASNx509Certificate*>(QIVASNObjectContainer::get(index));
}

void QIVASNCRLContainer::push_back(QIVASNCertificateList* crl) { QIVASNObjectContainer::push_back(crl); }

QIVASNCertificateList* QIVASNCRLContainer::get(std::size_t index) const {
    return static_cast<QIVASNCertificateList*>(QIVASNObjectContainer::get(index));
}
