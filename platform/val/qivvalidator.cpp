/*
 * Builds certificate validators from a validation method and joins several into one that needs
 * them all to agree. Creation copies the method's two source sets and takes its flags; a
 * validation then encodes the target and gives verifyPath two lookups, by issuer name, over those
 * copies. The manager's validator likewise works on duplicates of the manager's validators, so it
 * does not depend on that container once it is made.
 */
#include "platform/val/qivvalidator.h"

#include <openssl/x509_vfy.h>

#include <memory>
#include <vector>

#include "platform/val/qivvalmanager.h"
#include "platform/val/qivvalmethod.h"
#include "platform/val/qivvalpath.h"
#include "platform/val/qivvalsource.h"
#include "platform/x509/qivasnx509certificate.h"

unsigned long QIVVALMethod::X509::getVerifyFlags() const { return 0; }
unsigned long QIVVALMethod::PKIX::getVerifyFlags() const { return X509_V_FLAG_POLICY_CHECK; }

namespace {

// Copies the pointers alone; the sources themselves are duplicated in the validator's constructor.
std::vector<QIVDataSource*> members(const QIVDataSourceSet& set) {
    return std::vector<QIVDataSource*>(set.begin(), set.end());
}

// Path validation over duplicates of a method's sources.
class QIVVALPathValidator : public QIVValidator {
public:
    QIVVALPathValidator(const std::vector<QIVDataSource*>& trusted, const std::vector<QIVDataSource*>& untrusted,
                        unsigned long flags)
        : m_trusted(qivval::duplicateSources(trusted)), m_untrusted(qivval::duplicateSources(untrusted)),
          m_flags(flags) {}

    QIVValidator* duplicate() const override {
        return new QIVVALPathValidator(raw(m_trusted), raw(m_untrusted), m_flags);
    }

    // The lookups hold this and the flags are passed as stored; verifyPath finishes its walk
    // before it returns, so the captured pointer stays valid.
    int validate(const QIVASNx509Certificate& certificate, std::nullptr_t) const override {
        QIVBuffer target;
        if (!qivval::certificateDER(certificate, target)) return X509_V_ERR_UNSPECIFIED;
        return qivval::verifyPath(
            target, [this](const QIVBuffer& name) { return qivval::certificatesNamed(m_trusted, name); },
            [this](const QIVBuffer& name) { return qivval::certificatesNamed(m_untrusted, name); }, m_flags);
    }

private:
    static std::vector<QIVDataSource*> raw(const qivval::SourceList& sources) {
        std::vector<QIVDataSource*> out;
        for (const auto& source : sources) out.push_back(source.get());
        return out;
    }

    qivval::SourceList m_trusted;
    qivval::SourceList m_untrusted;
    unsigned long m_flags;
};

// Every validator must accept; the first refusal is the answer.
class QIVVALAllOf : public QIVValidator {
public:
    // A null container leaves the list empty, and validate() refuses such a validator.
    explicit QIVVALAllOf(const QIVValidatorContainer* validators) {
        if (validators == nullptr) return;
        for (const QIVValidator* v : *validators)
            if (v != nullptr) m_validators.emplace_back(v->duplicate());
    }
    QIVValidator* duplicate() const override {
        // Held by the unique_ptr until complete, so an exception from a member's duplicate() frees
        // the partial copy.
        auto copy = std::make_unique<QIVVALAllOf>(nullptr);
        for (const auto& v : m_validators) copy->m_validators.emplace_back(v->duplicate());
        return copy.release();
    }
    int validate(const QIVASNx509Certificate& certificate, std::nullptr_t) const override {
        // Without this test the loop would run zero times and an empty set would accept any
        // certificate.
        if (m_validators.empty()) return X509_V_ERR_UNSPECIFIED;
        for (const auto& v : m_validators) {
            const int result = v->validate(certificate, nullptr);
            // Results 0, 10, 20 give 10, and the third validator is not asked.
            if (result != 0) return result;
        }
        return 0;
    }

private:
    std::vector<std::unique_ptr<QIVValidator>> m_validators;
};

}  // namespace

QIVValidator* QIVValidator::create(const QIVVALMethod& method) {
    return new QIVVALPathValidator(members(method.getTrusted()), members(method.getUntrusted()),
                                   method.getVerifyFlags());
}

QIVVALManager::QIVVALManager(QIVValidatorContainer* validators, int ownership)
    : m_validators(validators), m_owner(ownership == 1) {}

QIVVALManager::~QIVVALManager() {
    if (m_owner) delete m_validators;
}

QIVValidator* QIVVALManager::createValidator() const { return new QIVVALAllOf(m_validators); }
