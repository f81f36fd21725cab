// The in-memory certificate and CRL source that feeds a container's
// validation manager, and the manager's construction.
#ifndef TREL_GSSENV_SSLDATASRC_H
#define TREL_GSSENV_SSLDATASRC_H

#include <map>

#include "platform/sys/qivbuffer.h"
#include "platform/val/qivdatasource.h"
#include "platform/val/qivvalmanager.h"
#include "trel_gssenv/src/keyrecord.h"

class QIVASNCertificateContainer;
class QIVASNCRLContainer;

// Copies share one immutable representation; the last copy frees it.
class QIVTRELMemoryDataSource : public QIVDataSource {
public:
    // Takes ownership of both containers (either may be null).
    QIVTRELMemoryDataSource(QIVASNCertificateContainer* caCerts, QIVASNCRLContainer* crls);
    QIVTRELMemoryDataSource(const QIVTRELMemoryDataSource& other);
    QIVTRELMemoryDataSource& operator=(const QIVTRELMemoryDataSource&) = delete;
    ~QIVTRELMemoryDataSource() override;

    QIVDataSource* duplicate() const override;
    // Every certificate whose subject's DER equals `name`'s, in insertion order.
    QIVASNCertificateContainer* getCACertificates(const QIVASNx500Name& name) const override;
    QIVASNCertificateContainer* getUserCertificates(const QIVASNx500Name& name) const override;
    QIVASNCRLContainer* getARLs(const QIVASNx500Name& name) const override;
    QIVASNCRLContainer* getCRLs(const QIVASNx500Name& name) const override;
    QIVASNCRLContainer* getViaURI(const QIVString& uri) const override;
    bool isKindOf(const QIVString& className) const override;
    QIVString getClassName() const override;

private:
    struct BufferLess {
        bool operator()(const QIVBuffer& a, const QIVBuffer& b) const { return a.compare(b) < 0; }
    };
    struct Representation;
    Representation* m_rep;
};

// Builds the container's validation manager from its key-database records:
// self-signed certificates are the trusted roots, all others the untrusted
// pool. TREL_S_SUCCESS, TREL_S_KEYRING_EXCEPTION (a platform exception) or
// TREL_S_NO_MEMORY; `out` changes only on success.
[[nodiscard]] int CreateValManager(const TRELKeyRecordList& records, QIVVALManager*& out);

#endif
