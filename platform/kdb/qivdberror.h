// Error codes of the key database, carried by the QIVException that
// connectDB and the record cursor throw. Messages never hold the password or
// anything derived from it.
#ifndef QIV_KDB_QIVDBERROR_H
#define QIV_KDB_QIVDBERROR_H

enum QIVDBError : unsigned long {
    QIVDB_E_ARGUMENT = 573001,  // a cursor of another manager
    QIVDB_E_OPEN = 573002,      // the file is missing, unreadable or too large
    QIVDB_E_FORMAT = 573003,    // not a PKCS#12 file, or a part of it that does not decode
    QIVDB_E_NO_MAC = 573004,    // the file carries no MAC, so its integrity cannot be checked
    QIVDB_E_MAC = 573005,       // the MAC does not verify: a wrong password or a damaged file
    QIVDB_E_DECRYPT = 573006,   // an encrypted safe that the password does not open
};

#endif
