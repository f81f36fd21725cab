// One record of a key database: a certificate with its label and, when the
// database holds one for it, the certificate's private key still encrypted
// with the database password (PKCS#8 EncryptedPrivateKeyInfo).
#ifndef QIV_KDB_QIVASNKEYRECORD_H
#define QIV_KDB_QIVASNKEYRECORD_H

#include <string>

#include "platform/sys/qivbuffer.h"

namespace qivdb {
struct RecordData;
}

class QIVASNKeyRecord {
public:
    // Made by QIVDBManager::getNextRecord; the caller owns the record.
    explicit QIVASNKeyRecord(const qivdb::RecordData& data);
    virtual ~QIVASNKeyRecord();
    QIVASNKeyRecord(const QIVASNKeyRecord&) = delete;
    QIVASNKeyRecord& operator=(const QIVASNKeyRecord&) = delete;

    // The label as UTF-8 text (the friendlyName); empty when the record has
    // none.
    const std::string& getLabelUTF8() const { return m_label; }
    // The DER of the certificate.
    const QIVBuffer& getCertificateDER() const { return m_certificate; }
    // The DER of the EncryptedPrivateKeyInfo, or null when the record has no
    // private key. Valid while the record lives.
    const QIVBuffer* getEncryptedPrivateKeyInfoDER() const { return m_hasKey ? &m_encryptedKey : nullptr; }

private:
    std::string m_label;
    QIVBuffer m_certificate;
    bool m_hasKey;
    QIVBuffer m_encryptedKey;
};

#endif
