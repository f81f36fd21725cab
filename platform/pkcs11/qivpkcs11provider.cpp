/*
 * Attaches a slot in one constructor: it loads the module, looks the slot up among those the
 * module lists, and logs in when there is a password.
 */
#include "platform/pkcs11/qivpkcs11provider.h"

#include <algorithm>
#include <vector>

#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/sys/qivexception.h"

QIVPKCS11SlotProvider::QIVPKCS11SlotProvider(const QIVKRYAttachInfo::PKCS11& info)
    : m_connection(QIVPKCS11Manager::connectPKCS11(info.getLibraryPath())), m_slotId(info.getSlotId()) {
    std::vector<unsigned long> slots;
    m_connection->getSlotList(slots);
    if (std::find(slots.begin(), slots.end(), m_slotId) == slots.end())
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "no token in that slot");
    // An empty password leaves m_token null, so isLoggedIn() answers false.
    if (info.getPassword().getLength() != 0) {
        m_token = m_connection->openToken(m_slotId, 0);
        m_token->login(info.getPassword());
    }
}
