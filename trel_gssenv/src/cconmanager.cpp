#include "trel_gssenv/src/cconmanager.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/sys/qivsys.h"
#include "platform/val/qivvalidator.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx509certificate.h"
#include "trel_gssenv/src/ssldatasrc.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_gssenv/src/cconmanager");

namespace {

// Live containers by handle. The lock guards the map and each container's
// token-record pointer; the rest of a container is only read once it is
// published, and is used without the lock. Removing a handle drops the
// registry's share only, so a container whose credentials another thread
// still uses stays whole.
struct Registry {
    std::mutex lock;
    std::unordered_map<TRELCredContainerHandle, std::shared_ptr<TRELCredContainer>> live;
    // Starts at 1 because 0 means no container: find and share refuse it without a lookup.
    TRELCredContainerHandle next = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: exported calls may run during exit
    return *r;
}

constexpr char kNotFound[] = "Could not find credential container handle in list";

// Creates a fresh validator for each call and frees it on both exits. Any non-zero result counts
// as a refusal; the number goes to the trace only, so callers see just false.
bool validateWith(const QIVVALManager& manager, const QIVASNx509Certificate& certificate) {
    std::unique_ptr<QIVValidator> validator(manager.createValidator());
    int rc = validator->validate(certificate, nullptr);
    if (rc != 0) {
        char message[64];
        std::snprintf(message, sizeof message, "failed to validate certificate, rc = %d", rc);
        TREL_MESSAGE(message);
        return false;
    }
    return true;
}

}  // namespace

// The copy is made while the lock is held, so the count rises before a remove can drop the
// registry's share.
std::shared_ptr<TRELCredContainer> QIVTRELCConManager::share(TRELCredContainerHandle handle) {
    if (handle == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.live.find(handle);
    return it == r.live.end() ? nullptr : it->second;
}

// The list must not be null, since it is dereferenced to build the validation manager. That work
// is done before the lock is taken, so other threads' lookups don't wait for it.
OM_uint32 QIVTRELCConManager::insert(TRELKeyRecordList* list, const char* name, TRELCredContainerHandle& out) {
    TREL_SCOPE("QIVTRELCConManager::insert()");
    auto container = std::make_shared<TRELCredContainer>();
    if (name != nullptr) container->name = name;
    container->processId = static_cast<std::uint32_t>(qiv_getpid());
    QIVVALManager* manager = nullptr;
    int status = CreateValManager(*list, manager);
    if (status != TREL_S_SUCCESS) return static_cast<OM_uint32>(status);
    container->validationManager.reset(manager);

    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Handles are never 0 and never reused while a container holds one.
    TRELCredContainerHandle handle = r.next;
    while (handle == 0 || r.live.count(handle) != 0) ++handle;
    // Unsigned wrap-around is expected here: after handle 4294967295 this stores 0, and the next
    // insert skips 0 and tries 1, moving on while numbers are taken.
    r.next = handle + 1;
    container->handle = handle;
    // Adding the map node can run out of memory, so it comes while the list is still the caller's.
    // The null entry is never seen by others, because the lock is held until it is filled below.
    r.live.emplace(handle, nullptr);
    // From here on nothing throws: the list passes to the container.
    container->keyDatabaseRecords.reset(list);
    r.live[handle] = std::move(container);
    out = handle;
    return TREL_S_SUCCESS;
}

void QIVTRELCConManager::addPKCS11KeyRecList(std::shared_ptr<const TRELKeyRecordList> list,
                                             TRELCredContainer& container) {
    TREL_SCOPE("QIVTRELCConManager::addPKCS11KeyRecList()");
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        container.pkcs11Records.swap(list);
    }
    // `list` now holds the previous records: unless a credential still
    // shares them, they go here, outside the lock.
}

std::shared_ptr<const TRELKeyRecordList> QIVTRELCConManager::tokenRecords(const TRELCredContainer& container) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return container.pkcs11Records;
}

void QIVTRELCConManager::remove(TRELCredContainerHandle handle) {
    TREL_SCOPE("QIVTRELCConManager::remove()");
    std::shared_ptr<TRELCredContainer> container;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.live.find(handle);
        if (it == r.live.end()) return;
        container = std::move(it->second);
        r.live.erase(it);
    }
    // The handle is gone; the container goes here, outside the lock, unless
    // credentials acquired on it still hold their shares: then with the last.
}

bool QIVTRELCConManager::handleIsValid(TRELCredContainerHandle handle) {
    TREL_SCOPE("QIVTRELCConManager::handleIsValid()");
    std::shared_ptr<TRELCredContainer> container = share(handle);
    return container != nullptr && container->handle == handle;
}

void QIVTRELCConManager::getCredContDBMgrPtr(TRELCredContainerHandle handle,
                                             std::shared_ptr<const TRELKeyRecordList>& out) {
    TREL_SCOPE("QIVTRELCConManager::getCredContDBMgrPtr()");
    std::shared_ptr<TRELCredContainer> container = share(handle);
    // A share of the container that points at its list.
    out = container != nullptr
              ? std::shared_ptr<const TRELKeyRecordList>(container, container->keyDatabaseRecords.get())
              : nullptr;
}

void QIVTRELCConManager::getPKCS11KeyRecListPtr(TRELCredContainerHandle handle,
                                                std::shared_ptr<const TRELKeyRecordList>& out) {
    TREL_SCOPE("QIVTRELCConManager::getPKCS11KeyRecListPtr()");
    std::shared_ptr<TRELCredContainer> container = share(handle);
    out = container != nullptr ? tokenRecords(*container) : nullptr;
}

std::shared_ptr<const QIVVALManager> QIVTRELCConManager::getValManager(TRELCredContainerHandle handle) {
    TREL_SCOPE("QIVTRELCConManager::getValManager()");
    std::shared_ptr<TRELCredContainer> container = share(handle);
    if (container == nullptr) {
        TREL_MESSAGE(kNotFound);
        return nullptr;
    }
    return std::shared_ptr<const QIVVALManager>(container, container->validationManager.get());
}

std::shared_ptr<const QIVString> QIVTRELCConManager::getCredContName(TRELCredContainerHandle handle) {
    TREL_SCOPE("QIVTRELCConManager::getCredContName()");
    std::shared_ptr<TRELCredContainer> container = share(handle);
    if (container == nullptr) {
        TREL_MESSAGE(kNotFound);
        return nullptr;
    }
    return std::shared_ptr<const QIVString>(container, &container->name);
}

OM_uint32 QIVTRELCConManager::getRecipientCert(const std::shared_ptr<TRELCredContainer>& container,
                                               const QIVASNCBuffer& subject, const QIVASNCBuffer& issuer,
                                               const QIVASNCBuffer& serialNumber,
                                               std::shared_ptr<const TRELKeyRecord>& found) {
    TREL_SCOPE("QIVTRELCConManager::getRecipientCert()");
    if (container == nullptr) {
        TREL_MESSAGE(kNotFound);
        return TREL_S_NO_RECIPIENT_CERT;
    }
    QIVASNx500Name subjectName;
    QIVASNUtility::setRFC2253Name(subjectName, subject, QIVASN_STRREP_UTF8, false);
    bool full = issuer.data() != nullptr;
    QIVASNx500Name issuerName;
    QIVASNInteger serial;
    if (full) {
        QIVASNUtility::setRFC2253Name(issuerName, issuer, QIVASN_STRREP_UTF8, false);
        int rc = serial.set_value(serialNumber.data(), serialNumber.length());
        if (rc != 0) {
            char message[64];
            std::snprintf(message, sizeof message, "bad issuer name format, rc = %d\n", rc);
            TREL_MESSAGE(message);
            return TREL_S_BAD_ARGUMENT;
        }
    }
    // Each list with the share that keeps it: the container for its
    // database's records, the token list's own for the token's.
    const std::shared_ptr<const TRELKeyRecordList> lists[] = {
        std::shared_ptr<const TRELKeyRecordList>(container, container->keyDatabaseRecords.get()),
        tokenRecords(*container)};
    for (const std::shared_ptr<const TRELKeyRecordList>& list : lists) {
        if (list == nullptr) continue;
        for (const TRELKeyRecord* record : *list) {
            QIVASNx509Certificate cert;
            if (record->getCertificate(cert) != QIVASN_OK) continue;
            bool match = full ? cert.getSerialNumber().compare(serial) == 0 &&
                                    cert.getIssuer().compare(issuerName) == 0 &&
                                    cert.getSubject().compare(subjectName) == 0
                              : cert.getSubject().compare(subjectName) == 0;
            if (match) {
                found = std::shared_ptr<const TRELKeyRecord>(list, record);
                return TREL_S_SUCCESS;
            }
        }
    }
    return TREL_S_NO_RECIPIENT_CERT;
}

bool QIVTRELCConManager::validateCert(TRELCredContainerHandle handle, const QIVASNx509Certificate& certificate) {
    TREL_SCOPE("QIVTRELCConManager::validateCert()");
    std::shared_ptr<const QIVVALManager> manager = getValManager(handle);
    return manager != nullptr && validateWith(*manager, certificate);
}

// Needs no registry lookup, so a holder of a share can still validate after remove.
bool QIVTRELCConManager::validateCert(const TRELCredContainer& container, const QIVASNx509Certificate& certificate) {
    TREL_SCOPE("QIVTRELCConManager::validateCert()");
    return container.validationManager != nullptr && validateWith(*container.validationManager, certificate);
}
