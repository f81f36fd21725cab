#include "platform/kdb/qivasnkeyrecord.h"

#include "platform/kdb/qivdbpkcs12.h"

QIVASNKeyRecord::QIVASNKeyRecord(const qivdb::RecordData& data)
    : m_label(data.label), m_certificate(data.certificate), m_hasKey(data.hasKey),
      m_encryptedKey(data.encryptedKey) {}

QIVASNKeyRecord::~QIVASNKeyRecord() = default;
