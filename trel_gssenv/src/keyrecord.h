// One certificate of a credential container with everything the rest of the
// system needs from it, decoded once when the record is made.
#ifndef TREL_GSSENV_KEYRECORD_H
#define TREL_GSSENV_KEYRECORD_H

#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/crypto/qivkrykey.h"
#include "platform/sys/qivbuffer.h"
#include "platform/sys/qivstring.h"
#include "platform/val/qivptrcontainer.h"

class QIVASNKeyRecord;
class QIVKeyCertItem;
class QIVASNx509Certificate;

// The QIVException code of a key usage that cannot be read.
constexpr unsigned long TREL_E_KEY_USAGE = 571015;
// The QIVException code of certificate bytes that do not decode.
constexpr unsigned long TREL_E_CERTIFICATE = 571017;

class TRELKeyRecord {
public:
    // From a key-database record; the private key (when present) is
    // decrypted with the database password. Throws on a wrong password.
    TRELKeyRecord(QIVASNKeyRecord& record, const char* password);
    // From a PKCS#11 token item; the private key stays on the token.
    explicit TRELKeyRecord(QIVKeyCertItem& item);
    // From certificate bytes, DER or Base64 of the DER. Throws when the
    // bytes do not decode as one certificate.
    TRELKeyRecord(QIVASNCBuffer certificate, bool base64);
    ~TRELKeyRecord() = default;
    TRELKeyRecord(const TRELKeyRecord&) = delete;
    TRELKeyRecord& operator=(const TRELKeyRecord&) = delete;

    // Now within [notBefore, notAfter], both ends included.
    bool isValidNow() const;
    // Decodes certificateDER into `out`: the read's status.
    [[nodiscard]] int getCertificate(QIVASNx509Certificate& out) const;
    // A view of certificateDER, valid while the record lives.
    void getCertificate(QIVASNCBuffer& out) const;

    QIVBuffer label;             // text + NUL (length counts it); empty for certificate bytes
    QIVBuffer subjectDN;         // RFC 1779 UTF-8 text + NUL
    QIVString subjectRFC2253;    // the subject as RFC 2253 UTF-8 text, for naming a signer
    QIVASNBuffer certificateDER;
    bool hasPrivateKey = false;
    bool isPKCS11Key = false;
    QIVKRYKey privateKey;
    QIVKRYKey publicKey;
    long keyUsage = -1;          // KeyUsage bits, or -1 for every usage
    long notBefore = 0;          // seconds since the epoch, UTC
    long notAfter = 0;
    QIVASNBuffer issuerDER;
    QIVASNBuffer serialNumberDER;
    QIVASNBuffer keyAlgorithmDER;  // DER of the SubjectPublicKeyInfo algorithm OID

private:
    void takeCertificate(const QIVASNx509Certificate& certificate);
    void scanKeyUsage(const QIVASNx509Certificate& certificate);
};

// The owning list in which a container keeps its records.
typedef QIVPtrContainer<std::vector<TRELKeyRecord*>> TRELKeyRecordList;

// The text a record's label or subject buffer holds (both keep a NUL); ""
// for an empty one, as a record made from certificate bytes has no label.
inline const char* trelText(const QIVBuffer& text) {
    return text.getLength() != 0 ? reinterpret_cast<const char*>(text.getValue()) : "";
}

#endif
