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
// released. Everything but the token's records is written once, by insert,
// before the container is published, and only read after that.
struct TRELCredContainer {
    TRELCredContainerHandle handle = 0;  // the validity marker: the handle that names this record
    QIVString name;
    std::uint32_t processId = 0;
    std::unique_ptr<TRELKeyRecordList> keyDatabaseRecords;
    // Goes before the records it was built from.
    std::unique_ptr<QIVVALManager> validationManager;

private:
    friend class QIVTRELCConManager;
    // The records of the token added last, or null. An add publishes a
    // whole new list in place of this one, and a credential keeps a share
    // of the list it selected from, so replacing it frees no record still
    // in use. Read and replaced only under the registry's lock, through
    // QIVTRELCConManager::tokenRecords and addPKCS11KeyRecList.
    std::shared_ptr<const TRELKeyRecordList> pkcs11Records;
};

// Every operation that gives out something of a container gives a share
// that keeps the container (or the token list) alive: no address of a
// container outlives the registry's lock that found it.
class QIVTRELCConManager {
public:
    // Creates a container owning `list` (only on success; on failure the list
    // stays the caller's). TREL_S_SUCCESS, TREL_S_KEYRING_EXCEPTION or
    // TREL_S_NO_MEMORY.
    [[nodiscard]] static OM_uint32 insert(TRELKeyRecordList* list, const char* name, TRELCredContainerHandle& out);
    // Makes `list` the container's token records. Credentials acquired
    // before keep the list they selected from; the previous list goes with
    // the last of them. The same list again changes nothing.
    static void addPKCS11KeyRecList(std::shared_ptr<const TRELKeyRecordList> list, TRELCredContainer& container);
    // The container's token records as last added, or null.
    static std::shared_ptr<const TRELKeyRecordList> tokenRecords(const TRELCredContainer& container);
    // Drops the registry's share: the handle is gone at once, the container
    // with the last credential acquired on it.
    static void remove(TRELCredContainerHandle handle);

    // Look-ups by handle: each takes a share under the registry's lock and
    // gives out only shares; null (false) for an unknown handle.
    static bool handleIsValid(TRELCredContainerHandle handle);
    static std::shared_ptr<TRELCredContainer> share(TRELCredContainerHandle handle);
    static void getCredContDBMgrPtr(TRELCredContainerHandle handle, std::shared_ptr<const TRELKeyRecordList>& out);
    static void getPKCS11KeyRecListPtr(TRELCredContainerHandle handle, std::shared_ptr<const TRELKeyRecordList>& out);
    static std::shared_ptr<const QIVVALManager> getValManager(TRELCredContainerHandle handle);
    static std::shared_ptr<const QIVString> getCredContName(TRELCredContainerHandle handle);
    static bool validateCert(TRELCredContainerHandle handle, const QIVASNx509Certificate& certificate);

    // Look-ups in a container the caller holds a share of, whether or not
    // its handle lives.
    //
    // Finds a certificate among the key-database records, then the token
    // records, by subject alone (issuer without data) or by serial, issuer
    // and subject: TREL_S_SUCCESS, TREL_S_BAD_ARGUMENT (bad serial) or
    // TREL_S_NO_RECIPIENT_CERT (none). `found` shares the list that holds
    // the record, so the record stays alive while `found` does, whatever
    // add or remove runs meanwhile.
    [[nodiscard]] static OM_uint32 getRecipientCert(const std::shared_ptr<TRELCredContainer>& container,
                                                    const QIVASNCBuffer& subject, const QIVASNCBuffer& issuer,
                                                    const QIVASNCBuffer& serialNumber,
                                                    std::shared_ptr<const TRELKeyRecord>& found);
    static bool validateCert(const TRELCredContainer& container, const QIVASNx509Certificate& certificate);
};

#endif
