#include "platform/crypto/qivkryfactory.h"

#include "platform/pkcs11/qivpkcs11provider.h"

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::PKCS11& info) {
    // Built first: a slot that cannot be attached throws before anything is.
    return attach(std::make_unique<QIVPKCS11SlotProvider>(info));
}
