#include "platform/pkcs11/qivpkcs11manager.h"

#include <cstring>

#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/pkcs11/qivpkcs11module.h"
#include "platform/sys/qivexception.h"

namespace {

// More slots with a token than any module has.
constexpr CK_ULONG kMaxSlots = CK_ULONG(1) << 16;
// Tokens arriving between the count and the list make us ask again; a module
// that still answers "too small" after this many rounds is not converging.
constexpr int kSlotListAttempts = 8;

// Token labels are fixed 32-byte fields padded with blanks (some modules pad
// with NULs); the label a user gave is what remains without the padding.
QIVString trimmedLabel(const unsigned char (&field)[32]) {
    std::size_t length = sizeof field;
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
    return QIVString(reinterpret_cast<const char*>(field), length);
}

}  // namespace

std::unique_ptr<QIVPKCS11Manager> QIVPKCS11Manager::connectPKCS11(const QIVString& libraryPath) {
    if (libraryPath.length() == 0 || std::strlen(libraryPath.c_str()) != libraryPath.length())
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_LIBRARY, "no PKCS#11 module path");
    return std::unique_ptr<QIVPKCS11Manager>(new QIVPKCS11Manager(QIVPKCS11Module::acquire(libraryPath.str())));
}

QIVPKCS11Manager::QIVPKCS11Manager(std::shared_ptr<QIVPKCS11Module> module) : m_module(std::move(module)) {}

QIVPKCS11Manager::~QIVPKCS11Manager() = default;

void* QIVPKCS11Manager::getLibraryHandle() const { return m_module->libraryHandle(); }

void QIVPKCS11Manager::getSlotList(std::vector<unsigned long>& slotIds) const {
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = CKR_OK;
    // The count may grow between the two calls (a token inserted); ask again.
    for (int attempt = 0; attempt < kSlotListAttempts; ++attempt) {
        CK_ULONG count = 0;
        rv = m_module->functions()->C_GetSlotList(CK_TRUE, nullptr, &count);
        // No token now: a second call with no list would only ask for the
        // count again, and take a token that arrived meanwhile for slot ids.
        if (rv != CKR_OK || count == 0) {
            slots.clear();
            break;
        }
        if (count > kMaxSlots) {
            rv = CKR_GENERAL_ERROR;
            break;
        }
        slots.resize(count);
        const CK_ULONG room = count;
        rv = m_module->functions()->C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv == CKR_OK) {
            if (count > room)
                rv = CKR_GENERAL_ERROR;
            else
                slots.resize(count);
        }
        if (rv != CKR_BUFFER_TOO_SMALL) break;
    }
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetSlotList", rv);
    slotIds.assign(slots.begin(), slots.end());
}

bool QIVPKCS11Manager::getTokenLabel(unsigned long slotId, QIVString& label) const {
    CK_TOKEN_INFO info;
    CK_RV rv = m_module->functions()->C_GetTokenInfo(slotId, &info);
    if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED) return false;
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetTokenInfo", rv);
    // A token that was never initialised has no label of its own and no
    // session can be opened on it: it counts as no token.
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) return false;
    label = trimmedLabel(info.label);
    return true;
}

std::unique_ptr<QIVPKCS11Token> QIVPKCS11Manager::openToken(unsigned long slotId, unsigned long flags) const {
    if (flags != 0) throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "unsupported token flags");
    CK_TOKEN_INFO info;
    CK_RV rv = m_module->functions()->C_GetTokenInfo(slotId, &info);
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetTokenInfo", rv);
    auto session = std::make_shared<QIVPKCS11Session>(m_module, slotId);
    return std::unique_ptr<QIVPKCS11Token>(new QIVPKCS11Token(std::move(session), trimmedLabel(info.label)));
}
