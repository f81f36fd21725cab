/*
 * Holds the session a token works through and forwards login to its module with the session's
 * handle and slot.
 */
#include "platform/pkcs11/qivpkcs11token.h"

#include "platform/pkcs11/qivpkcs11module.h"

QIVPKCS11Token::QIVPKCS11Token(std::shared_ptr<QIVPKCS11Session> session, QIVString label)
    : m_session(std::move(session)), m_label(std::move(label)) {}

QIVPKCS11Token::~QIVPKCS11Token() = default;

void QIVPKCS11Token::login(const QIVBuffer& pin) {
    m_session->module().login(m_session->handle(), m_session->slot(), pin);
}
