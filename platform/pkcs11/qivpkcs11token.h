// One token in one slot, reached through a session of its own.
#ifndef QIV_PKCS11_QIVPKCS11TOKEN_H
#define QIV_PKCS11_QIVPKCS11TOKEN_H

#include <memory>

#include "platform/pkcs11/qivkeycertitem.h"
#include "platform/sys/qivbuffer.h"
#include "platform/sys/qivstring.h"

class QIVASNNull;
class QIVPKCS11Session;

class QIVPKCS11Token {
public:
    // Made by QIVPKCS11Manager::openToken.
    QIVPKCS11Token(std::shared_ptr<QIVPKCS11Session> session, QIVString label);
    ~QIVPKCS11Token();
    QIVPKCS11Token(const QIVPKCS11Token&) = delete;
    QIVPKCS11Token& operator=(const QIVPKCS11Token&) = delete;

    // The token's label: the 32-byte blank-padded field of the token
    // information with the padding trimmed, so that it compares equal to
    // the label the token was given.
    const QIVString& getLabel() const { return m_label; }

    // Logs the user in with `pin`. The layer's copies of the PIN are wiped;
    // the caller's buffer is the caller's. Throws QIVException:
    // QIVPKCS11_E_LOGIN when the token refuses the PIN (also when another
    // session of this process is logged in to the token with a different
    // PIN), QIVPKCS11_E_TOKEN on any other failure.
    void login(const QIVBuffer& pin);

    // The token's key and certificate items: every X.509 certificate for
    // which an RSA private key with the same non-empty CKA_ID exists, in a
    // stable order (by label, then CKA_ID, then certificate bytes). Objects
    // whose label is not UTF-8 or whose certificate does not decode are no
    // items. `flags` must be 0 and `filter` a NULL (with or without its
    // value): together they mean "all items", the only selection offered.
    // Objects the token keeps private are seen only after login. Throws
    // QIVException QIVPKCS11_E_TOKEN.
    std::unique_ptr<QIVKeyCertItemContainer> getKeyCertItems(unsigned long flags, const QIVASNNull& filter) const;

private:
    std::shared_ptr<QIVPKCS11Session> m_session;
    QIVString m_label;
};

#endif
