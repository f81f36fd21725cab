// An opened key database and the cursor that walks its records.
//
//   std::unique_ptr<QIVDBManager> db(QIVDBManager::connectDB(info));
//   std::unique_ptr<QIVDBRecordCursor> cursor(db->createRecordCursor());
//   while (QIVASNKeyRecord* record = db->getNextRecord(*cursor)) { ...; delete record; }
#ifndef QIV_KDB_QIVDBMANAGER_H
#define QIV_KDB_QIVDBMANAGER_H

#include <cstddef>
#include <vector>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbpkcs12.h"

class QIVDBManager;

// A position in one manager's records. Made by createRecordCursor; the
// caller owns it and may not use it after the manager is gone.
class QIVDBRecordCursor {
public:
    virtual ~QIVDBRecordCursor() = default;
    QIVDBRecordCursor(const QIVDBRecordCursor&) = delete;
    QIVDBRecordCursor& operator=(const QIVDBRecordCursor&) = delete;

private:
    friend class QIVDBManager;
    explicit QIVDBRecordCursor(const QIVDBManager* owner) : m_owner(owner) {}
    const QIVDBManager* m_owner;
    std::size_t m_next = 0;
};

class QIVDBManager {
public:
    // Opens the PKCS#12 file at the description's name with its password:
    // the file's MAC must verify, and every encrypted safe must open. All
    // records are read here; the password is not kept. The new manager is
    // the caller's. Throws QIVException: QIVDB_E_OPEN (missing or
    // unreadable file), QIVDB_E_FORMAT (damaged or not PKCS#12),
    // QIVDB_E_NO_MAC (no MAC), QIVDB_E_MAC (wrong password or damaged),
    // QIVDB_E_DECRYPT (a safe the password does not open).
    static QIVDBManager* connectDB(const QIVDBConnectInfo::FILE& info);

    virtual ~QIVDBManager();
    QIVDBManager(const QIVDBManager&) = delete;
    QIVDBManager& operator=(const QIVDBManager&) = delete;

    // A new cursor before the first record; the caller owns it.
    virtual QIVDBRecordCursor* createRecordCursor() const;
    // The record at the cursor as a new object the caller owns, advancing
    // the cursor; null after the last record. Records come in file order:
    // the order of the certificate bags. Throws QIVException
    // (QIVDB_E_ARGUMENT) for a cursor of another manager.
    virtual QIVASNKeyRecord* getNextRecord(QIVDBRecordCursor& cursor) const;

    std::size_t getRecordCount() const { return m_records.size(); }

private:
    explicit QIVDBManager(std::vector<qivdb::RecordData> records);
    std::vector<qivdb::RecordData> m_records;
};

#endif
