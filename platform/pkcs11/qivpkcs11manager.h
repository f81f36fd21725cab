// A connection to one PKCS#11 module (a shared library that the application
// names by path), its slots and the tokens in them.
//
// A connection, the tokens it opens and the keys of their items each hold a
// shared reference to the loaded module; the module is initialised by its
// first user and finalized and unloaded by its last, whichever that is.
#ifndef QIV_PKCS11_QIVPKCS11MANAGER_H
#define QIV_PKCS11_QIVPKCS11MANAGER_H

#include <memory>
#include <vector>

#include "platform/pkcs11/qivpkcs11token.h"
#include "platform/sys/qivstring.h"

class QIVPKCS11Module;

class QIVPKCS11Manager {
public:
    // Loads the module at `libraryPath` (or shares it when this process has
    // it loaded already) and initialises it once. Throws QIVException
    // QIVPKCS11_E_LIBRARY when the path is not a usable PKCS#11 module.
    static std::unique_ptr<QIVPKCS11Manager> connectPKCS11(const QIVString& libraryPath);

    ~QIVPKCS11Manager();
    QIVPKCS11Manager(const QIVPKCS11Manager&) = delete;
    QIVPKCS11Manager& operator=(const QIVPKCS11Manager&) = delete;

    // The dlopen handle of the loaded module; never null for a connection
    // that connectPKCS11 returned.
    void* getLibraryHandle() const;

    // The ids of the slots that hold a token, in the module's order (slot
    // ids need not be small or stable between runs: find a token by its
    // label). Throws QIVException QIVPKCS11_E_TOKEN.
    void getSlotList(std::vector<unsigned long>& slotIds) const;

    // The label of the token in `slotId` (padding trimmed, as the token's
    // getLabel gives it), read from the token information alone: no session
    // is opened. False when the slot holds no token (any more) or one that
    // was never initialised. Throws
    // QIVException QIVPKCS11_E_TOKEN on any other failure.
    bool getTokenLabel(unsigned long slotId, QIVString& label) const;

    // Opens a session on the token in `slotId`. `flags` must be 0 (a plain
    // read-only session, in which a user log-in still permits signing and
    // decryption). Throws QIVException QIVPKCS11_E_TOKEN when the slot does
    // not exist, holds no token, or the token cannot be read.
    std::unique_ptr<QIVPKCS11Token> openToken(unsigned long slotId, unsigned long flags) const;

private:
    explicit QIVPKCS11Manager(std::shared_ptr<QIVPKCS11Module> module);
    std::shared_ptr<QIVPKCS11Module> m_module;
};

#endif
