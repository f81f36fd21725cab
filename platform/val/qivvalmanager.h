// The validation of a credential container: a set of validators that must
// all accept a certificate.
#ifndef QIV_VAL_QIVVALMANAGER_H
#define QIV_VAL_QIVVALMANAGER_H

#include <functional>

#include "platform/val/qivpriorityset.h"
#include "platform/val/qivptrcontainer.h"
#include "platform/val/qivvalidator.h"

using QIVValidatorContainer = QIVPtrContainer<QIVPrioritySet<QIVValidator*, std::equal_to<QIVValidator*>>>;

class QIVVALManager {
public:
    // Takes `validators` when `ownership` is 1 (and deletes it with the
    // manager); otherwise the caller keeps it alive as long as the manager.
    QIVVALManager(QIVValidatorContainer* validators, int ownership);
    virtual ~QIVVALManager();
    QIVVALManager(const QIVVALManager&) = delete;
    QIVVALManager& operator=(const QIVVALManager&) = delete;

    // A new validator, the caller's, whose result is 0 when every validator
    // of the manager gives 0, and otherwise the first non-zero result in the
    // container's order. A manager without validators accepts nothing.
    virtual QIVValidator* createValidator() const;

private:
    QIVValidatorContainer* m_validators;
    bool m_owner;
};

#endif
