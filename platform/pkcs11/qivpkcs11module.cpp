#include "platform/pkcs11/qivpkcs11module.h"

#include <dlfcn.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <thread>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/sys/qivbuffer.h"
#include "platform/sys/qivexception.h"

namespace {

const char* returnValueName(CK_RV rv) {
    switch (rv) {
    case CKR_GENERAL_ERROR: return "CKR_GENERAL_ERROR";
    case CKR_HOST_MEMORY: return "CKR_HOST_MEMORY";
    case CKR_SLOT_ID_INVALID: return "CKR_SLOT_ID_INVALID";
    case CKR_ARGUMENTS_BAD: return "CKR_ARGUMENTS_BAD";
    case CKR_DEVICE_ERROR: return "CKR_DEVICE_ERROR";
    case CKR_DEVICE_REMOVED: return "CKR_DEVICE_REMOVED";
    case CKR_KEY_HANDLE_INVALID: return "CKR_KEY_HANDLE_INVALID";
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return "CKR_KEY_FUNCTION_NOT_PERMITTED";
    case CKR_DATA_LEN_RANGE: return "CKR_DATA_LEN_RANGE";
    case CKR_ENCRYPTED_DATA_INVALID: return "CKR_ENCRYPTED_DATA_INVALID";
    case CKR_ENCRYPTED_DATA_LEN_RANGE: return "CKR_ENCRYPTED_DATA_LEN_RANGE";
    case CKR_MECHANISM_INVALID: return "CKR_MECHANISM_INVALID";
    case CKR_OPERATION_ACTIVE: return "CKR_OPERATION_ACTIVE";
    case CKR_PIN_INCORRECT: return "CKR_PIN_INCORRECT";
    case CKR_PIN_INVALID: return "CKR_PIN_INVALID";
    case CKR_PIN_LEN_RANGE: return "CKR_PIN_LEN_RANGE";
    case CKR_PIN_EXPIRED: return "CKR_PIN_EXPIRED";
    case CKR_PIN_LOCKED: return "CKR_PIN_LOCKED";
    case CKR_SESSION_HANDLE_INVALID: return "CKR_SESSION_HANDLE_INVALID";
    case CKR_TOKEN_NOT_PRESENT: return "CKR_TOKEN_NOT_PRESENT";
    case CKR_TOKEN_NOT_RECOGNIZED: return "CKR_TOKEN_NOT_RECOGNIZED";
    case CKR_USER_ALREADY_LOGGED_IN: return "CKR_USER_ALREADY_LOGGED_IN";
    case CKR_USER_NOT_LOGGED_IN: return "CKR_USER_NOT_LOGGED_IN";
    case CKR_USER_PIN_NOT_INITIALIZED: return "CKR_USER_PIN_NOT_INITIALIZED";
    case CKR_BUFFER_TOO_SMALL: return "CKR_BUFFER_TOO_SMALL";
    case CKR_CRYPTOKI_NOT_INITIALIZED: return "CKR_CRYPTOKI_NOT_INITIALIZED";
    default: return "";
    }
}

// Every module this process has loaded, by dlopen handle. An entry whose
// module is expired is being finalized right now by its last holder.
// Recursive, because a module that acquire() cannot finish registering is
// released (and so deregistered) with the lock still held.
std::recursive_mutex s_registryLock;
std::map<void*, std::weak_ptr<QIVPKCS11Module>>& registry() {
    static auto* modules = new std::map<void*, std::weak_ptr<QIVPKCS11Module>>();
    return *modules;
}

std::string dlerrorText() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

void qivPkcs11Throw(unsigned long error, const char* function, CK_RV rv) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed: %s (0x%lx)", function, returnValueName(rv),
                  static_cast<unsigned long>(rv));
    throw QIVException(__FILE__, __LINE__, error, text);
}

// The deleter finalizes and unloads with the registry locked, so that no
// acquire can initialise the module again halfway through.
struct QIVPKCS11Module::Deleter {
    void operator()(QIVPKCS11Module* module) const {
        std::lock_guard<std::recursive_mutex> hold(s_registryLock);
        auto found = registry().find(module->m_handle);
        if (found != registry().end() && found->second.expired()) registry().erase(found);
        delete module;
    }
};

std::shared_ptr<QIVPKCS11Module> QIVPKCS11Module::acquire(const std::string& path) {
    for (;;) {
        std::unique_lock<std::recursive_mutex> hold(s_registryLock);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::string text = "cannot load the PKCS#11 module: " + dlerrorText();
            throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_LIBRARY, text.c_str());
        }
        auto found = registry().find(handle);
        if (found != registry().end()) {
            // Already ours: drop the extra dlopen reference and share it.
            std::shared_ptr<QIVPKCS11Module> module = found->second.lock();
            dlclose(handle);
            if (module) return module;
            // Its last holder is finalizing it; wait until it is gone.
            hold.unlock();
            std::this_thread::yield();
            continue;
        }

        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr ||
            functions->C_Initialize == nullptr) {
            dlclose(handle);
            throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_LIBRARY,
                               "not a PKCS#11 module: no usable C_GetFunctionList");
        }
        // The module may be called from several threads; it uses the
        // operating system's locks.
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = functions->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            dlclose(handle);
            qivPkcs11Throw(QIVPKCS11_E_LIBRARY, "C_Initialize", rv);
        }
        // Initialised by another part of the process: it finalizes, not us.
        bool finalize = rv == CKR_OK;
        QIVPKCS11Module* made = nullptr;
        try {
            made = new QIVPKCS11Module(handle, functions, finalize);
        } catch (...) {
            if (finalize) functions->C_Finalize(nullptr);
            dlclose(handle);
            throw;
        }
        // From here the object owns the initialisation and the handle: should
        // either step below fail, the deleter finalizes and unloads.
        std::shared_ptr<QIVPKCS11Module> module(made, Deleter());
        registry()[handle] = module;
        return module;
    }
}

QIVPKCS11Module::QIVPKCS11Module(void* handle, CK_FUNCTION_LIST* functions, bool finalize)
    : m_handle(handle), m_functions(functions), m_finalize(finalize) {
    if (RAND_bytes_ex(QIVKRYSoftwareContext::standardRef().libctx(), m_salt.data(), m_salt.size(), 0) != 1) {
        ERR_clear_error();
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_LIBRARY, "no random salt for the log-in record");
    }
}

QIVPKCS11Module::~QIVPKCS11Module() {
    for (auto& slot : m_slots) OPENSSL_cleanse(slot.second.pinDigest.data(), slot.second.pinDigest.size());
    if (m_finalize) m_functions->C_Finalize(nullptr);
    dlclose(m_handle);
}

std::array<unsigned char, 32> QIVPKCS11Module::digestPin(const unsigned char* pin, std::size_t length) const {
    std::array<unsigned char, 32> digest{};
    const EVP_MD* md = QIVKRYSoftwareContext::standardRef().sha256();
    qivkry::MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int digestLength = 0;
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), m_salt.data(), m_salt.size()) != 1 ||
        (length != 0 && EVP_DigestUpdate(ctx.get(), pin, length) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestLength) != 1 || digestLength != digest.size()) {
        ERR_clear_error();
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "cannot digest the PIN");
    }
    return digest;
}

void QIVPKCS11Module::login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, const QIVBuffer& pin) {
    // C_Login takes a writable pointer; give it a copy that is wiped after.
    QIVBuffer copy(pin.getLength(), pin.getValue(), true);
    std::array<unsigned char, 32> digest = digestPin(copy.getValue(), copy.getLength());
    struct Wipe {
        std::array<unsigned char, 32>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipeDigest{digest};

    std::lock_guard<std::mutex> hold(m_loginLock);
    SlotState& state = m_slots[slot];
    // An empty PIN is still a PIN (for the token to refuse); a null pointer
    // would be a bad argument instead.
    unsigned char none = 0;
    CK_RV rv = m_functions->C_Login(session, CKU_USER, copy.getLength() != 0 ? copy.getValue() : &none,
                                    copy.getLength());
    switch (rv) {
    case CKR_OK:
        state.loggedIn = true;
        state.pinDigest = digest;
        return;
    case CKR_USER_ALREADY_LOGGED_IN:
        // Logged in through another session: the token cannot check this
        // PIN, so we do. A log-in we did not make cannot be vouched for.
        if (state.loggedIn && CRYPTO_memcmp(state.pinDigest.data(), digest.data(), digest.size()) == 0) return;
        qivPkcs11Throw(QIVPKCS11_E_LOGIN, "C_Login", rv);
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_EXPIRED:
    case CKR_PIN_LOCKED:
        qivPkcs11Throw(QIVPKCS11_E_LOGIN, "C_Login", rv);
    default:
        qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_Login", rv);
    }
}

CK_SESSION_HANDLE QIVPKCS11Module::openSession(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> hold(m_loginLock);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = m_functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_OpenSession", rv);
    ++m_slots[slot].sessions;
    return session;
}

void QIVPKCS11Module::closeSession(CK_SESSION_HANDLE session, CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> hold(m_loginLock);
    m_functions->C_CloseSession(session);
    SlotState& state = m_slots[slot];
    if (state.sessions > 0 && --state.sessions == 0) {
        // The token logs out with its last session; so does our record.
        state.loggedIn = false;
        OPENSSL_cleanse(state.pinDigest.data(), state.pinDigest.size());
    }
}

QIVPKCS11Session::QIVPKCS11Session(std::shared_ptr<QIVPKCS11Module> module, CK_SLOT_ID slot)
    : m_module(std::move(module)), m_slot(slot), m_session(m_module->openSession(slot)) {}

QIVPKCS11Session::~QIVPKCS11Session() { m_module->closeSession(m_session, m_slot); }
