// A PKCS#11 slot attached to an algorithm factory. The keys of the slot's
// token are token keys (QIVKRYKey over QIVKRYTokenKeyOps) that run on the
// token whichever factory an operation is given; what the attachment adds is
// that the module stays loaded, and a token logged in with the descriptor's
// password stays logged in, for as long as the factory keeps the slot.
// Software operations under the factory do not run here: the slot has no
// software context of its own.
#ifndef QIV_PKCS11_QIVPKCS11PROVIDER_H
#define QIV_PKCS11_QIVPKCS11PROVIDER_H

#include <memory>

#include "platform/crypto/qivkryfactory.h"
#include "platform/pkcs11/qivpkcs11manager.h"

class QIVPKCS11SlotProvider : public QIVKRYAlgorithmFactory {
public:
    // Loads the descriptor's module and checks that the slot holds a token;
    // with a non-empty password, also opens the token and logs in. Throws
    // QIVException: QIVPKCS11_E_LIBRARY for a path that is not a usable
    // module, QIVPKCS11_E_TOKEN for a slot the module does not list with a
    // token, QIVPKCS11_E_LOGIN when the token refuses the password.
    explicit QIVPKCS11SlotProvider(const QIVKRYAttachInfo::PKCS11& info);

    const QIVKRYSoftwareContext* softwareContext() const override { return nullptr; }
    unsigned long getSlotId() const { return m_slotId; }
    bool isLoggedIn() const { return m_token != nullptr; }

private:
    std::unique_ptr<QIVPKCS11Manager> m_connection;
    std::unique_ptr<QIVPKCS11Token> m_token;
    unsigned long m_slotId;
};

#endif
