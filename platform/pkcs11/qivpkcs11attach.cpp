// The composite factory's attachment of a token slot. The factory belongs to
// the crypto family, which knows nothing of PKCS#11; the slot provider it
// attaches is built here, in the family that may use both.
#include "platform/crypto/qivkryfactory.h"
#include "platform/pkcs11/qivpkcs11provider.h"

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::PKCS11& info) {
    // Built first: a slot that cannot be attached throws before anything is.
    return attach(std::make_unique<QIVPKCS11SlotProvider>(info));
}
