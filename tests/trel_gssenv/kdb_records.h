// Key records of a fixture key database, for the tests of this folder.
#ifndef TESTS_TREL_GSSENV_KDB_RECORDS_H
#define TESTS_TREL_GSSENV_KDB_RECORDS_H

#include <cstring>
#include <memory>
#include <string>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "support/fixtures.h"
#include "trel_gssenv/src/keyrecord.h"

// Every record of the database, in file order, as a new owning list.
inline std::unique_ptr<TRELKeyRecordList> loadRecords(const std::string& db, const char* password) {
    std::string path = trel_fixtures::path(db);
    QIVASNCBuffer pw(reinterpret_cast<const unsigned char*>(password), std::strlen(password));
    QIVDBConnectInfo::FILE info(QIVConstString(path.c_str()), pw, 1, 0, nullptr, QIVConstString(".kdb"),
                                QIVConstString(".rdb"), QIVConstString(".crl"));
    std::unique_ptr<QIVDBManager> manager(QIVDBManager::connectDB(info));
    std::unique_ptr<QIVDBRecordCursor> cursor(manager->createRecordCursor());
    auto list = std::make_unique<TRELKeyRecordList>(1);
    while (std::unique_ptr<QIVASNKeyRecord> record{manager->getNextRecord(*cursor)}) {
        std::unique_ptr<TRELKeyRecord> made(new TRELKeyRecord(*record, password));
        list->push_back(made.get());
        made.release();
    }
    return list;
}

#endif
