// An open connection to one PKCS#11 token: the module, the token found by its
// label and logged into, and the token's key and certificate items.
#ifndef TREL_UTILS_TRELPKCS11_H
#define TREL_UTILS_TRELPKCS11_H

#include <memory>

#include "platform/pkcs11/qivkeycertitem.h"
#include "platform/pkcs11/qivpkcs11manager.h"
#include "platform/pkcs11/qivpkcs11token.h"
#include "platform/sys/qivbuffer.h"
#include "platform/sys/qivstring.h"

class TRELPKCS11Manager {
public:
    // Connects to the module at `libraryPath`, finds the first slot whose
    // token bears `tokenLabel` (the whole text, after the token's padding is
    // trimmed), logs in with `password` and fetches the items. The password
    // is wiped once the log-in has seen it. Throws the status
    // TREL_S_PKCS11_NO_CONNECTION (the module gave no library handle) or
    // TREL_S_PKCS11_NO_SUCH_LABEL (no token bears the label) as an
    // OM_uint32; the platform's QIVException (a refused log-in included)
    // passes through. Nothing stays connected after a failure.
    TRELPKCS11Manager(const char* libraryPath, const char* tokenLabel, QIVBuffer password);
    // Releases the items, the token, the connection and the path, in that
    // order (the members are declared in the reverse order).
    ~TRELPKCS11Manager() = default;
    TRELPKCS11Manager(const TRELPKCS11Manager&) = delete;
    TRELPKCS11Manager& operator=(const TRELPKCS11Manager&) = delete;

    QIVString libraryPath;
    std::unique_ptr<QIVPKCS11Manager> connection;
    std::unique_ptr<QIVPKCS11Token> token;
    std::unique_ptr<QIVKeyCertItemContainer> items;
    void* libraryHandle = nullptr;  // only tested for null
};

#endif
