// Where validation finds certificates and CRLs. A validator asks its data
// sources for the certificates of an issuer name while it builds a path; it
// keeps the sources it was made over through duplicate(), so the caller's
// objects may go away after the validator is made.
#ifndef QIV_VAL_QIVDATASOURCE_H
#define QIV_VAL_QIVDATASOURCE_H

#include "platform/sys/qivstring.h"

class QIVASNx500Name;
class QIVASNCertificateContainer;
class QIVASNCRLContainer;

class QIVDataSource {
public:
    virtual ~QIVDataSource() = default;

    // A new source over the same certificates and CRLs; the caller owns it.
    // Must be safe to call, and the copies safe to use and destroy, from
    // several threads.
    virtual QIVDataSource* duplicate() const = 0;
    // New containers the caller owns, holding the source's certificates whose
    // subject, or CRLs whose issuer, is `name`; empty when there are none.
    virtual QIVASNCertificateContainer* getCACertificates(const QIVASNx500Name& name) const = 0;
    virtual QIVASNCertificateContainer* getUserCertificates(const QIVASNx500Name& name) const = 0;
    virtual QIVASNCRLContainer* getARLs(const QIVASNx500Name& name) const = 0;
    virtual QIVASNCRLContainer* getCRLs(const QIVASNx500Name& name) const = 0;
    // The CRLs at a URI; a new container the caller owns.
    virtual QIVASNCRLContainer* getViaURI(const QIVString& uri) const = 0;
    // True for "QIVDataSource"; a derived class answers for its own name and
    // asks this one for the rest.
    virtual bool isKindOf(const QIVString& className) const { return className.compare("QIVDataSource") == 0; }
    virtual QIVString getClassName() const { return QIVString("QIVDataSource"); }

protected:
    QIVDataSource() = default;
    QIVDataSource(const QIVDataSource&) = default;
    QIVDataSource& operator=(const QIVDataSource&) = default;
};

#endif
