// Credential containers: the record of one established key database with
// its key records, the records of an added token and its validation manager.
#ifndef TREL_GSSENV_CCONMANAGER_H
#define TREL_GSSENV_CCONMANAGER_H

#include <cstdint>
#include <memory>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/sys/qivstring.h"
#include "platform/val/qivvalmanager.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_idup.h"

class QIVASNx509Certificate;

// The handle that reaches the application in the 4-byte ccHandle word: a
// number that names a live container in the registry, never an address, so
// a removed or forged handle is refused instead of read.
typedef std::uint32_t TRELCredContainerHandle;

// Shared by the registry, while the handle lives, and by every credential
// acquired on it: the records outlive the handle until the last of them is
// released. Members go in reverse order: the validation manager, the token's
// records, then the database's.
struct TRELCredContainer {
    TRELCredContainerHandle handle = 0;  // the validity marker: the handle that names this record
    QIVString name;
    std::uint32_t processId = 0;
    std::unique_ptr<TRELKeyRecordList> keyDatabaseRecords;
    std::unique_ptr<TRELKeyRecordList> pkcs11Records;
    std::unique_ptr<QIVVALManager> validationManager;
};

class QIVTRELCConManager {
public:
    // Creates a container owning `list` (only on success; on failure the list
    // stays the caller's). TREL_S_SUCCESS, TREL_S_KEYRING_EXCEPTION or
    // TREL_S_NO_MEMORY.
    static OM_uint32 insert(TRELKeyRecordList* list, const char* name, TRELCredContainerHandle& out);
    // Installs the token's records (deleting a different previous list).
    static void addPKCS11KeyRecList(TRELKeyRecordList* list, TRELCredContainerHandle handle);
    static OM_uint32 remove(TRELCredContainerHandle handle);
    static bool handleIsValid(TRELCredContainerHandle handle);
    // The lists stay the container's; null for an unknown handle.
    static OM_uint32 getCredContDBMgrPtr(TRELCredContainerHandle handle, TRELKeyRecordList*& out);
    static OM_uint32 getPKCS11KeyRecListPtr(TRELCredContainerHandle handle, TRELKeyRecordList*& out);
    static QIVVALManager* getValManager(TRELCredContainerHandle handle);
    static const char* getCredContName(TRELCredContainerHandle handle);
    // Finds a certificate by subject alone (issuer without data) or by
    // serial, issuer and subject: TREL_S_SUCCESS, TREL_S_BAD_ARGUMENT (bad
    // serial) or TREL_S_NO_RECIPIENT_CERT (none).
    static OM_uint32 getRecipientCert(TRELCredContainerHandle handle, const QIVASNCBuffer& subject,
                                      const QIVASNCBuffer& issuer, const QIVASNCBuffer& serialNumber,
                                      QIVASNCBuffer& certificate);
    static bool validateCert(TRELCredContainerHandle handle, const QIVASNx509Certificate& certificate);
    // The same with the container itself, whether or not its handle lives.
    static bool validateCert(const TRELCredContainer& container, const QIVASNx509Certificate& certificate);

    // The container a live handle names, or null.
    static TRELCredContainer* find(TRELCredContainerHandle handle);
    // A share of that container, or null: what a credential keeps of it.
    static std::shared_ptr<TRELCredContainer> share(TRELCredContainerHandle handle);
};

#endif
