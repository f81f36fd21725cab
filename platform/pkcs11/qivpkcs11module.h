// Inside the PKCS#11 layer: a loaded module and a session on one of its
// slots. Only the layer's own sources include this header, because it pulls
// in the PKCS#11 C declarations.
//
// Ownership runs one way: a key holds its session, a session holds its
// module. Whatever object made them may go first; the module is finalized and
// unloaded when its last holder lets go.
#ifndef QIV_PKCS11_QIVPKCS11MODULE_H
#define QIV_PKCS11_QIVPKCS11MODULE_H

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QIVBuffer;

// Throws a QIVException with `error` whose message names the PKCS#11
// function and its return value. Never given secrets.
[[noreturn]] void qivPkcs11Throw(unsigned long error, const char* function, CK_RV rv);

class QIVPKCS11Module {
public:
    // The module at `path`, loaded with dlopen and initialised on first use,
    // or the one already loaded for the same file (dlopen decides sameness).
    // C_Initialize runs once per module however many holders share it.
    // Throws QIVException QIVPKCS11_E_LIBRARY when the file cannot be loaded,
    // exports no function list, or does not initialise.
    static std::shared_ptr<QIVPKCS11Module> acquire(const std::string& path);

    QIVPKCS11Module(const QIVPKCS11Module&) = delete;
    QIVPKCS11Module& operator=(const QIVPKCS11Module&) = delete;

    CK_FUNCTION_LIST* functions() const { return m_functions; }
    void* libraryHandle() const { return m_handle; }

    // The PKCS#11 log-in state belongs to the token, not to a session: once
    // one session is logged in, C_Login on any other answers
    // CKR_USER_ALREADY_LOGGED_IN whatever PIN it is given. So the module
    // keeps, per slot, a salted digest of the PIN that logged in, and checks
    // a later PIN against it. The record lives while the slot has a session
    // open through this module (the token logs out when the last one closes).
    // Throws QIVException: QIVPKCS11_E_LOGIN when the PIN is refused,
    // QIVPKCS11_E_TOKEN on any other failure.
    void login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, const QIVBuffer& pin);

    // Sessions are opened and closed here, under the same lock as log-ins,
    // so that the log-in record and the token's own state change together.
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot);
    void closeSession(CK_SESSION_HANDLE session, CK_SLOT_ID slot);

private:
    struct Deleter;
    struct SlotState {
        unsigned long sessions = 0;
        bool loggedIn = false;
        std::array<unsigned char, 32> pinDigest{};
    };

    QIVPKCS11Module(void* handle, CK_FUNCTION_LIST* functions, bool finalize);
    ~QIVPKCS11Module();
    std::array<unsigned char, 32> digestPin(const unsigned char* pin, std::size_t length) const;

    void* m_handle;
    CK_FUNCTION_LIST* m_functions;
    bool m_finalize;  // false when someone else in the process initialised it
    std::array<unsigned char, 16> m_salt{};
    std::mutex m_loginLock;
    std::map<CK_SLOT_ID, SlotState> m_slots;
};

// A session on one slot. PKCS#11 lets a session run one operation at a
// time, so every multi-call operation (sign, decrypt, object search) holds
// lock() from its Init call to its final call.
class QIVPKCS11Session {
public:
    // Opens a read-only serial session. Throws QIVException QIVPKCS11_E_TOKEN
    // when the slot has no token or does not exist.
    QIVPKCS11Session(std::shared_ptr<QIVPKCS11Module> module, CK_SLOT_ID slot);
    ~QIVPKCS11Session();
    QIVPKCS11Session(const QIVPKCS11Session&) = delete;
    QIVPKCS11Session& operator=(const QIVPKCS11Session&) = delete;

    CK_SESSION_HANDLE handle() const { return m_session; }
    CK_SLOT_ID slot() const { return m_slot; }
    CK_FUNCTION_LIST* functions() const { return m_module->functions(); }
    QIVPKCS11Module& module() const { return *m_module; }
    std::mutex& lock() const { return m_lock; }

private:
    std::shared_ptr<QIVPKCS11Module> m_module;
    CK_SLOT_ID m_slot;
    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
    mutable std::mutex m_lock;
};

#endif
