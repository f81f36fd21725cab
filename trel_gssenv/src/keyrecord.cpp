/*
 * Turns one certificate, from a key-database record, a token item or plain bytes, into a set of
 * decoded fields that other code can read directly. The constructors differ in where the label,
 * certificate and private key come from, and share takeCertificate for names, DER pieces, validity
 * and public key. When there is a private key, scanKeyUsage runs last and reads the allowed
 * usages. An exception on the way leaves no record behind.
 */
#include "trel_gssenv/src/keyrecord.h"

#include <ctime>

#include "platform/asn1/qivasnoid.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/pkcs11/qivkeycertitem.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx509certificate.h"
#include "platform/x509/qivasnxkeyusage.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_gssenv/src/cconmanager");

namespace {

// The stored length counts the NUL: a text of 5 bytes gives a buffer of 6, and an empty text gives
// 1. trelText hands the buffer out as a C string and so depends on that NUL.
void appendNul(QIVBuffer& out, const unsigned char* bytes, std::size_t length) {
    out.assign(length + 1, nullptr);
    if (length != 0) std::copy(bytes, bytes + length, out.getValue());
    out.getValue()[length] = 0;
}

}  // namespace

TRELKeyRecord::TRELKeyRecord(QIVASNKeyRecord& record, const char* password) {
    TREL_SCOPE("TRELKeyRecord::TRELKeyRecord()");
    QIVString text = QIVASNUtility::getAsString(record.getLabel());
    appendNul(label, reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
    const QIVASNx509Certificate& certificate = record.getCertificate();
    takeCertificate(certificate);
    QIVASNEncryptedPrivateKeyInfo* encrypted = record.getEncryptedPrivateKeyInfo();
    // Without a private key the record is finished here: hasPrivateKey stays false and keyUsage
    // keeps its default of -1.
    if (encrypted == nullptr) return;
    hasPrivateKey = true;
    QIVBuffer secret = QIVKRYUtility::getPasswordAsBuffer(password);
    QIVASNBuffer encryptedDER;
    // The decryption takes encoded bytes, so the structure is written back to DER first; the
    // decrypted result is then converted into a key object.
    encrypted->write(encryptedDER);
    QIVBuffer privateKeyInfo = QIVKRYUtility::getPrivateKeyInfo(encryptedDER.view(), secret, nullptr);
    privateKey = QIVKRYUtility::convertPrivateKey(privateKeyInfo.get());
    scanKeyUsage(certificate);
}

TRELKeyRecord::TRELKeyRecord(QIVKeyCertItem& item) {
    TREL_SCOPE("TRELKeyRecord::TRELKeyRecord()");
    isPKCS11Key = true;
    QIVASNUTF8String itemLabel;
    item.getLabel(itemLabel);
    const unsigned char* bytes = nullptr;
    unsigned long count = 0;
    itemLabel.get_value(bytes, count);
    appendNul(label, bytes, count);
    QIVASNx509Certificate certificate;
    item.getCertificate(certificate);
    takeCertificate(certificate);
    hasPrivateKey = true;
    privateKey = item.getKey();
    scanKeyUsage(certificate);
}

TRELKeyRecord::TRELKeyRecord(QIVASNCBuffer bytes, bool base64) {
    TREL_SCOPE("TRELKeyRecord::TRELKeyRecord()");
    // Declared outside the `if` so that the decoded data outlives it: `bytes` is pointed at this
    // buffer and read by the decode below.
    QIVBuffer decoded;
    if (base64) {
        decoded = QIVKRYUtility::decodeData_BASE64(bytes, nullptr);
        bytes = decoded.get();
    }
    // Bytes from an application must be exactly one certificate: a record
    // with half its fields would name nobody.
    QIVASNx509Certificate certificate;
    if (qivasn_decode_all(certificate, bytes) != QIVASN_OK)
        throw QIVASNException(kTraceUnit, __LINE__, TREL_E_CERTIFICATE, "certificate does not decode");
    takeCertificate(certificate);
    keyUsage = -1;
}

void TRELKeyRecord::takeCertificate(const QIVASNx509Certificate& certificate) {
    // A copy, because the syntax is changed on it and the certificate is const.
    // convertDNToUserName compares names with this text byte for byte, so another syntax here
    // would change which names match.
    QIVASNx500Name subject = certificate.getSubject();
    subject.set_syntax_1779();
    QIVASNBuffer text;
    subject.get_value_UTF8(text);
    appendNul(subjectDN, text.data(), text.length());
    subjectRFC2253 = QIVASNUtility::getRFC2253String(certificate.getSubject(), false, QIVASN_STRREP_UTF8);
    // Issuer and serial number are kept as DER because the environment's look-ups compare these
    // bytes, the serial number first.
    certificate.getIssuer().write(issuerDER);
    certificate.getSerialNumber().write(serialNumberDER);
    certificate.getSubjectPublicKeyInfo().algorithm.algorithm.write(keyAlgorithmDER);
    certificate.write(certificateDER);
    certificate.getValidity().notBefore.get_value(notBefore);
    certificate.getValidity().notAfter.get_value(notAfter);
    QIVASNBuffer spki;
    certificate.getSubjectPublicKeyInfo().write(spki);
    publicKey = QIVKRYUtility::convertPublicKey(spki.view());
}

// Uses 0 as the mark for "nothing found yet" and reads only the first KeyUsage extension.
void TRELKeyRecord::scanKeyUsage(const QIVASNx509Certificate& certificate) {
    keyUsage = 0;
    const QIVASNExtensions& extensions = certificate.getExtensions();
    for (unsigned i = 0; i < extensions.get_child_count(); ++i) {
        const QIVASNExtension* extension = extensions.get(i);
        if (!extension->extnID.is_equal(QIVASNOID::VALUE_KeyUsage, QIVASNOID::LENGTH_KeyUsage)) continue;
        QIVASNCBuffer value;
        // The extension's value is an octet string that itself holds an encoded KeyUsage, hence
        // two steps. Failure throws instead of falling through to -1, which would allow every
        // usage.
        if (extension->extnValue.get_value(value) != QIVASN_OK) {
            TREL_MESSAGE("extnValue.get_value() failed!");
            throw QIVException(kTraceUnit, __LINE__, TREL_E_KEY_USAGE, "");
        }
        QIVASNXKeyUsage usage;
        if (qivasn_decode_all(usage, value) != QIVASN_OK) {
            TREL_MESSAGE("NormalKeyUsage.read() failed!");
            throw QIVException(kTraceUnit, __LINE__, TREL_E_KEY_USAGE, "");
        }
        if (usage.get_value(keyUsage) != QIVASN_OK) {
            TREL_MESSAGE("NormalKeyUsage.get_value() failed!");
            throw QIVException(kTraceUnit, __LINE__, TREL_E_KEY_USAGE, "");
        }
        break;
    }
    if (keyUsage == 0) keyUsage = -1;
}

// Unlike a credential's end in isExpired, the last second still counts: with notAfter at 2000 the
// record is valid at 2000 and not at 2001.
bool TRELKeyRecord::isValidNow() const {
    long now = static_cast<long>(std::time(nullptr));
    return notBefore <= now && now <= notAfter;
}

int TRELKeyRecord::getCertificate(QIVASNx509Certificate& out) const {
    TREL_SCOPE("TRELKeyRecord::getCertificate()");
    // The read works on a local view, so the stored DER can be decoded again by later calls.
    QIVASNCBuffer view = certificateDER.view();
    return out.read(view);
}

void TRELKeyRecord::getCertificate(QIVASNCBuffer& out) const {
    TREL_SCOPE("TRELKeyRecord::getCertificate()");
    out = certificateDER.view();
}
