#include "platform/crypto/qivkryfactory.h"

#include "platform/crypto/qivkryerror.h"
#include "platform/sys/qivexception.h"

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::PKCS11&) {
    QIV_THROW(QIVKRY_E_UNAVAILABLE, "PKCS#11 provider not available");
}
