/*
 * Loads a whole key database into memory on connecting, then decodes its entries one at a time on
 * request. The position lives in the cursor, so several cursors can walk one manager
 * independently.
 */
#include "platform/kdb/qivdbmanager.h"

#include <string>

#include "platform/kdb/qivdberror.h"
#include "platform/kdb/qivdbpkcs12.h"
#include "platform/sys/qivexception.h"

QIVDBManager* QIVDBManager::connectDB(const QIVDBConnectInfo::FILE& info) {
    const QIVBuffer file = qivdb::readFile(info.getName().c_str());
    return new QIVDBManager(qivdb::parsePKCS12(file, info.getPassword()));
}

QIVDBManager::QIVDBManager(std::vector<qivdb::RecordData> records) : m_records(std::move(records)) {}

QIVDBManager::~QIVDBManager() = default;

QIVDBRecordCursor* QIVDBManager::createRecordCursor() const { return new QIVDBRecordCursor(this); }

QIVASNKeyRecord* QIVDBManager::getNextRecord(QIVDBRecordCursor& cursor) const {
    if (cursor.m_owner != this) QIV_THROW(QIVDB_E_ARGUMENT, "record cursor of another key database");
    if (cursor.m_next >= m_records.size()) return nullptr;
    // The position moves before the record is built, so the next call skips an entry that threw.
    return new QIVASNKeyRecord(m_records[cursor.m_next++]);
}
