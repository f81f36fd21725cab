#include "platform/pkcs11/qivpkcs11tokenkey.h"

#include <mutex>

#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/pkcs11/qivpkcs11module.h"
#include "platform/sys/qivexception.h"

namespace {

// The room a token may ask for when the modulus did not suffice: the size of
// a 16384-bit modulus, more than any token's RSA key has.
constexpr CK_ULONG kMaxOutputRoom = 2048;

}  // namespace

QIVPKCS11TokenKey::QIVPKCS11TokenKey(std::shared_ptr<QIVPKCS11Session> session, CK_OBJECT_HANDLE key,
                                     std::size_t modulusBytes)
    : m_session(std::move(session)), m_key(key), m_modulusBytes(modulusBytes) {}

QIVBuffer QIVPKCS11TokenKey::rsaPkcs1Sign(const unsigned char* data, std::size_t length) const {
    static const char* names[2] = {"C_SignInit", "C_Sign"};
    const CK_FUNCTION_LIST* f = m_session->functions();
    return run(f->C_SignInit, f->C_Sign, names, data, length, false);
}

QIVBuffer QIVPKCS11TokenKey::rsaPkcs1Decrypt(const unsigned char* data, std::size_t length) const {
    static const char* names[2] = {"C_DecryptInit", "C_Decrypt"};
    const CK_FUNCTION_LIST* f = m_session->functions();
    return run(f->C_DecryptInit, f->C_Decrypt, names, data, length, true);
}

QIVBuffer QIVPKCS11TokenKey::run(CK_C_SignInit init, CK_C_Sign call, const char* names[2], const unsigned char* data,
                                 std::size_t length, bool secure) const {
    if (data == nullptr && length != 0)
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "no input bytes");
    // The module's functions take writable pointers; they do not write input.
    CK_BYTE_PTR input = const_cast<CK_BYTE_PTR>(data);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    QIVBuffer out(secure);
    out.bytes().resize(m_modulusBytes);

    // One operation at a time per session, from its Init to its last call.
    std::lock_guard<std::mutex> hold(m_session->lock());
    CK_RV rv = init(m_session->handle(), &mechanism, m_key);
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, names[0], rv);
    CK_ULONG outLength = out.getLength();
    rv = call(m_session->handle(), input, length, out.getValue(), &outLength);
    if (rv == CKR_BUFFER_TOO_SMALL && outLength <= kMaxOutputRoom) {
        // The operation stays active and has told us the size it needs.
        out.clear();
        out.bytes().resize(outLength);
        rv = call(m_session->handle(), input, length, out.getValue(), &outLength);
    }
    // With CKM_RSA_PKCS no output is longer than the modulus, whatever room
    // the token asked for; a longer one, or one longer than the buffer, is
    // the token's mistake.
    if (rv == CKR_OK && (outLength > out.getLength() || outLength > m_modulusBytes)) rv = CKR_GENERAL_ERROR;
    if (rv != CKR_OK) {
        // A failed final call has ended the operation on the token.
        out.clear();
        qivPkcs11Throw(QIVPKCS11_E_TOKEN, names[1], rv);
    }
    out.bytes().resize(outLength);
    return out;
}
