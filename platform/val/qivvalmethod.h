// A validation method: the data sources a validator uses and the rules it
// applies. Two methods are offered, both path validation at the current time
// (RFC 5280 6.1) from an anchor of the trusted sources through
// intermediates of the untrusted ones:
//   QIVVALMethod::X509  the path checks: signatures, validity periods,
//                       CA constraints, name and path-length constraints,
//                       unknown critical extensions;
//   QIVVALMethod::PKIX  those checks and certificate-policy processing.
// CRLs are not consulted. A method only describes; QIVValidator::create
// makes the validator, which keeps its own copies of the sources.
#ifndef QIV_VAL_QIVVALMETHOD_H
#define QIV_VAL_QIVVALMETHOD_H

#include <cstddef>
#include <functional>

#include "platform/val/qivdatasource.h"
#include "platform/val/qivpriorityset.h"

using QIVDataSourceSet = QIVPrioritySet<QIVDataSource*, std::equal_to<QIVDataSource*>>;

class QIVVALMethod {
public:
    class X509;
    class PKIX;

    virtual ~QIVVALMethod() = default;

    const QIVDataSourceSet& getTrusted() const { return m_trusted; }
    const QIVDataSourceSet& getUntrusted() const { return m_untrusted; }
    // The X509_V_FLAG_ bits the method adds to the path checks.
    virtual unsigned long getVerifyFlags() const = 0;

protected:
    QIVVALMethod(const QIVDataSourceSet& trusted, const QIVDataSourceSet& untrusted)
        : m_trusted(trusted), m_untrusted(untrusted) {}
    QIVVALMethod(const QIVVALMethod&) = delete;
    QIVVALMethod& operator=(const QIVVALMethod&) = delete;

private:
    QIVDataSourceSet m_trusted;    // the caller's pointers; the sources stay the caller's
    QIVDataSourceSet m_untrusted;
};

// The last two arguments are reserved; callers pass null.
class QIVVALMethod::X509 : public QIVVALMethod {
public:
    X509(const QIVDataSourceSet& trusted, const QIVDataSourceSet& untrusted, std::nullptr_t, std::nullptr_t)
        : QIVVALMethod(trusted, untrusted) {}
    unsigned long getVerifyFlags() const override;
};

class QIVVALMethod::PKIX : public QIVVALMethod {
public:
    PKIX(const QIVDataSourceSet& trusted, const QIVDataSourceSet& untrusted, std::nullptr_t, std::nullptr_t)
        : QIVVALMethod(trusted, untrusted) {}
    unsigned long getVerifyFlags() const override;
};

#endif
