// One record of a key database: a certificate with its label and, when the
// database holds one for it, the certificate's private key still encrypted
// with the database password (PKCS#8 EncryptedPrivateKeyInfo). Everything is
// decoded when the record is made.
#ifndef QIV_KDB_QIVASNKEYRECORD_H
#define QIV_KDB_QIVASNKEYRECORD_H

#include <memory>

#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/x509/qivasnx509certificate.h"

namespace qivdb {
struct RecordData;
}

class QIVASNKeyRecord {
public:
    // Made by QIVDBManager::getNextRecord; the caller owns the record.
    // Throws QIVException (QIVDB_E_FORMAT) when a part does not decode.
    explicit QIVASNKeyRecord(const qivdb::RecordData& data);
    virtual ~QIVASNKeyRecord();
    QIVASNKeyRecord(const QIVASNKeyRecord&) = delete;
    QIVASNKeyRecord& operator=(const QIVASNKeyRecord&) = delete;

    // The label (the friendlyName) as UTF-8; an empty value when the record
    // has none.
    const QIVASNLabelString& getLabel() const { return m_label; }
    QIVASNx509Certificate& getCertificate() { return m_certificate; }
    const QIVASNx509Certificate& getCertificate() const { return m_certificate; }
    // The encrypted private key, or null when the record has none. Valid
    // while the record lives.
    QIVASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo() { return m_encryptedKey.get(); }
    const QIVASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo() const { return m_encryptedKey.get(); }

private:
    QIVASNLabelString m_label;
    QIVASNx509Certificate m_certificate;
    std::unique_ptr<QIVASNEncryptedPrivateKeyInfo> m_encryptedKey;
};

#endif
