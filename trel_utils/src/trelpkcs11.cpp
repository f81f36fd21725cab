// Opening a PKCS#11 token connection.
#include "trel_utils/src/trelpkcs11.h"

#include <string>
#include <vector>

#include "platform/asn1/qivasnprimitive.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_utils/src/trelpkcs11");

TRELPKCS11Manager::TRELPKCS11Manager(const char* path, const char* tokenLabel, QIVBuffer password) {
    TREL_SCOPE("TRELPKCS11Manager::TRELPKCS11Manager()");
    password.setSecure(true);  // wiped on every way out, thrown or not
    libraryPath = QIVString(path);
    connection = QIVPKCS11Manager::connectPKCS11(libraryPath);
    libraryHandle = connection->getLibraryHandle();
    if (libraryHandle == nullptr) throw TREL_S_PKCS11_NO_CONNECTION;

    // Only token information is read while searching: a session is opened
    // on the one token whose label matches, never on the others.
    std::vector<unsigned long> slots;
    connection->getSlotList(slots);
    // Token labels are blank-padded fields that the platform hands back
    // trimmed; a label given with its padding is trimmed the same way.
    std::string wanted(tokenLabel != nullptr ? tokenLabel : "");
    while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
    const unsigned long* found = nullptr;
    for (const unsigned long& slot : slots) {
        QIVString label;
        if (!connection->getTokenLabel(slot, label)) continue;  // no token in this slot
        if (label.str() == wanted) {
            found = &slot;
            break;
        }
    }
    if (found == nullptr) throw TREL_S_PKCS11_NO_SUCH_LABEL;
    token = connection->openToken(*found, 0);
    // A refused password arrives as the log-in's QIVException.
    token->login(password);
    password.clear();
    items = token->getKeyCertItems(0, QIVASNNull());
}
