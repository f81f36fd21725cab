// Reading a key database file: a PKCS#12 file whose certificate bags are the
// records, in file order, each with the shrouded key bag that shares its
// localKeyID.
#ifndef QIV_KDB_QIVDBPKCS12_H
#define QIV_KDB_QIVDBPKCS12_H

#include <cstddef>
#include <string>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/sys/qivbuffer.h"

namespace qivdb {

struct RecordData {
    std::string label;            // friendlyName as UTF-8; empty when the bag has none
    QIVBuffer certificate;        // DER of the certificate
    bool hasKey = false;
    QIVBuffer encryptedKey;       // DER of the EncryptedPrivateKeyInfo when hasKey
};

// Largest file accepted. Key databases hold a few certificates and keys; the
// limit keeps a wrong path (a device, a huge file) from exhausting memory.
constexpr std::size_t kMaxFileSize = 16u * 1024 * 1024;

// Reads the whole file; throws QIVException (QIVDB_E_OPEN).
QIVBuffer readFile(const char* path);

// Checks the MAC with the password, opens every safe and collects the
// records. Throws QIVException (QIVDB_E_FORMAT, QIVDB_E_NO_MAC, QIVDB_E_MAC,
// QIVDB_E_DECRYPT); the OpenSSL error queue is left empty.
std::vector<RecordData> parsePKCS12(const QIVBuffer& file, const QIVASNCBuffer& password);

}  // namespace qivdb

#endif
