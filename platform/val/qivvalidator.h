// A certificate validator. Results are 0 for a certificate that validates
// now and otherwise a non-zero reason: OpenSSL's X509_V_ERR_ code of the
// first failed check (for example 20, no issuer found; 10, expired; 9, not
// yet valid), or X509_V_ERR_UNSPECIFIED (1) for a certificate that does not
// encode or a validator with nothing to check against.
#ifndef QIV_VAL_QIVVALIDATOR_H
#define QIV_VAL_QIVVALIDATOR_H

#include <cstddef>

class QIVASNx509Certificate;
class QIVVALMethod;

class QIVValidator {
public:
    // A validator for `method`, holding duplicates of the method's data
    // sources: the method and the sources may go away afterwards. The caller
    // owns the validator.
    static QIVValidator* create(const QIVVALMethod& method);

    virtual ~QIVValidator() = default;
    // A new validator that checks the same way; the caller owns it.
    virtual QIVValidator* duplicate() const = 0;
    // Validates `certificate` at the current time. The second argument is
    // reserved; callers pass null. Throws std::bad_alloc when memory runs
    // out, and lets a data source's exception pass.
    virtual int validate(const QIVASNx509Certificate& certificate, std::nullptr_t) const = 0;

protected:
    QIVValidator() = default;
    QIVValidator(const QIVValidator&) = default;
    QIVValidator& operator=(const QIVValidator&) = default;
};

#endif
