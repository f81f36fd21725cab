/*
 * Answers look-ups by name from certificates and CRLs held in memory, and builds a validation
 * manager on top of two such sources. The constructor encodes each object to DER and files it
 * under the DER of its subject or issuer; a look-up encodes the wanted name the same way and
 * decodes fresh objects from the matches. Copies share one reference-counted representation whose
 * maps are not written after construction. CreateValManager sorts a container's records into a
 * trusted and an untrusted source and hands both to an X509 and a PKIX validator.
 */
#include "trel_gssenv/src/ssldatasrc.h"

#include <memory>

#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivsys.h"
#include "platform/val/qivvalidator.h"
#include "platform/val/qivvalmethod.h"
#include "platform/x509/qivasncertificatelist.h"
#include "platform/x509/qivasncontainer.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx509certificate.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_gssenv/src/ssldatasrc");

namespace {
// The manager's construction is traced under this unit name, not under the one declared above for
// the rest of the code.
constexpr char kCConUnit[] = "./trel_gssenv/src/cconmanager";
constexpr char kClassName[] = "QIVTRELMemoryDataSource";

// The result serves as map key as well as stored value, so names match only when their encodings
// are byte for byte the same.
QIVBuffer derOf(const QIVASNObject& object) {
    QIVASNBuffer der;
    QIVASNUtility::getDEREncoding(object, der);
    return QIVBuffer(der.length(), der.data());
}
}  // namespace

struct QIVTRELMemoryDataSource::Representation {
    // Starts at 1 for the constructing object. With one copy it is 2: the first destructor reads 2
    // and leaves the representation, the second reads 1 and deletes it.
    long count = 1;
    // The two containers are kept here for ownership; look-ups read the maps below.
    std::unique_ptr<QIVASNCertificateContainer> caCerts;
    std::unique_ptr<QIVASNCRLContainer> crls;
    // A multimap, because several certificates may carry one subject, such as a CA's old and
    // renewed ones; equal keys stay in insertion order.
    std::multimap<QIVBuffer, QIVBuffer, BufferLess> certificates;
    std::multimap<QIVBuffer, QIVBuffer, BufferLess> crlMap;
};

QIVTRELMemoryDataSource::QIVTRELMemoryDataSource(QIVASNCertificateContainer* caCerts, QIVASNCRLContainer* crls) {
    // Ownership is taken before anything else can throw, so both containers are freed if encoding
    // or a map insertion fails.
    std::unique_ptr<QIVASNCertificateContainer> certHolder(caCerts);
    std::unique_ptr<QIVASNCRLContainer> crlHolder(crls);
    auto rep = std::make_unique<Representation>();
    if (caCerts != nullptr)
        for (std::size_t i = 0; i < caCerts->size(); ++i) {
            const QIVASNx509Certificate* cert = caCerts->get(i);
            rep->certificates.emplace(derOf(cert->getSubject()), derOf(*cert));
        }
    if (crls != nullptr)
        for (std::size_t i = 0; i < crls->size(); ++i) {
            const QIVASNCertificateList* crl = crls->get(i);
            rep->crlMap.emplace(derOf(crl->tbsCertList.issuer), derOf(*crl));
        }
    rep->caCerts = std::move(certHolder);
    rep->crls = std::move(crlHolder);
    m_rep = rep.release();
}

QIVTRELMemoryDataSource::QIVTRELMemoryDataSource(const QIVTRELMemoryDataSource& other)
    : QIVDataSource(other), m_rep(other.m_rep) {
    qiv_atomic_swap(&m_rep->count, 1);
}

QIVTRELMemoryDataSource::~QIVTRELMemoryDataSource() {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "QIVTRELMemoryDataSource::dtor");
    // The swap adds -1 and yields the count from before, so 1 means that this was the last user.
    if (qiv_atomic_swap(&m_rep->count, -1) == 1) delete m_rep;
}

QIVDataSource* QIVTRELMemoryDataSource::duplicate() const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "duplicate");
    return new QIVTRELMemoryDataSource(*this);
}

QIVASNCertificateContainer* QIVTRELMemoryDataSource::getCACertificates(const QIVASNx500Name& name) const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "getCACertificates");
    // The caller owns the returned container. A name without a match gives an empty container, not
    // null.
    auto out = std::make_unique<QIVASNCertificateContainer>();
    auto range = m_rep->certificates.equal_range(derOf(name));
    for (auto it = range.first; it != range.second; ++it) {
        auto cert = std::make_unique<QIVASNx509Certificate>();
        QIVASNUtility::setDEREncoding(*cert, it->second.get());
        out->push_back(cert.release());
    }
    return out.release();
}

QIVASNCertificateContainer* QIVTRELMemoryDataSource::getUserCertificates(const QIVASNx500Name& name) const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "getUserCertificates");
    // The source keeps one pool of certificates, so CA and user look-ups give the same answer.
    return getCACertificates(name);
}

QIVASNCRLContainer* QIVTRELMemoryDataSource::getARLs(const QIVASNx500Name& name) const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "getARLs");
    return getCRLs(name);
}

QIVASNCRLContainer* QIVTRELMemoryDataSource::getCRLs(const QIVASNx500Name& name) const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "getCRLs");
    auto out = std::make_unique<QIVASNCRLContainer>();
    auto range = m_rep->crlMap.equal_range(derOf(name));
    for (auto it = range.first; it != range.second; ++it) {
        auto crl = std::make_unique<QIVASNCertificateList>();
        QIVASNUtility::setDEREncoding(*crl, it->second.get());
        out->push_back(crl.release());
    }
    return out.release();
}

QIVASNCRLContainer* QIVTRELMemoryDataSource::getViaURI(const QIVString&) const {
    TREL_SCOPE_COMPONENT(TREL_TRACE_COMPONENT_DATASOURCE, "getViaURI");
    // Nothing is fetched: whatever the URI, the caller gets a new, empty container.
    return new QIVASNCRLContainer();
}

bool QIVTRELMemoryDataSource::isKindOf(const QIVString& className) const {
    return className.compare(kClassName) == 0 || QIVDataSource::isKindOf(className);
}

QIVString QIVTRELMemoryDataSource::getClassName() const { return QIVString(kClassName); }

[[nodiscard]] int CreateValManager(const TRELKeyRecordList& records, QIVVALManager*& out) {
    TRELTraceScope scope(kCConUnit, __LINE__, TREL_TRACE_COMPONENT, "CreateValManager()");
    return trelCatch({{TREL_S_KEYRING_EXCEPTION}, {TREL_S_NO_MEMORY}}, [&]() -> OM_uint32 {
        auto roots = std::make_unique<QIVASNCertificateContainer>();
        auto others = std::make_unique<QIVASNCertificateContainer>();
        auto noCrls = std::make_unique<QIVASNCRLContainer>();
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto cert = std::make_unique<QIVASNx509Certificate>();
            // A record is made only from a certificate that decodes.
            if (records[i]->getCertificate(*cert) != QIVASN_OK) return TREL_S_KEYRING_EXCEPTION;
            // With one self-signed record and two issued by others, roots receives one certificate
            // and others two.
            bool selfSigned = QIVKRYUtility::isSelfSigned(records[i]->certificateDER.view(), nullptr);
            (selfSigned ? roots : others)->push_back(cert.release());
        }
        QIVTRELMemoryDataSource trustedSource(roots.release(), nullptr);
        QIVTRELMemoryDataSource untrustedSource(others.release(), noCrls.release());
        QIVDataSourceSet trusted, untrusted;
        trusted.insert(&trustedSource);
        untrusted.insert(&untrustedSource);

        auto validators = std::make_unique<QIVValidatorContainer>(1);
        {
            QIVVALMethod::X509 x509(trusted, untrusted, nullptr, nullptr);
            std::unique_ptr<QIVValidator> v(QIVValidator::create(x509));
            // The pointer is released only after push_back returns, so a throwing push_back still
            // frees the validator.
            validators->push_back(v.get());
            v.release();
        }
        {
            QIVVALMethod::PKIX pkix(trusted, untrusted, nullptr, nullptr);
            std::unique_ptr<QIVValidator> v(QIVValidator::create(pkix));
            validators->push_back(v.get());
            v.release();
        }
        auto manager = std::make_unique<QIVVALManager>(validators.get(), 1);
        validators.release();
        // The old manager is deleted only once the new one is complete, so a failure leaves out
        // usable. On entry out must therefore be null or a manager that may be deleted.
        if (out != manager.get()) delete out;
        out = manager.release();
        return TREL_S_SUCCESS;
    });
}
