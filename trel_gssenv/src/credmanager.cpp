// Credential elements: creation, inquiry, release and the expiry test.
#include "trel_gssenv/src/credmanager.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_gssenv/src/credmanager");

OM_uint32 QIVTRELCredManager::insert(std::shared_ptr<TRELCredContainer> container,
                                     std::shared_ptr<const TRELKeyRecordList> tokenRecords,
                                     const QIVTRELInternalName* desiredName, TRELCredRecordContainer* records,
                                     OM_uint32 lifetime, const gss_buffer_desc* usage, crElement** out) {
    *out = nullptr;
    // Owned here until the element is handed out, so that an exception from
    // the name's construction or copy, which passes to the caller, leaves
    // nothing behind.
    std::unique_ptr<crElement> element(new (std::nothrow) crElement);
    if (element == nullptr) {
        TREL_MESSAGE("Storage allocation for crElement failed.");
        return TREL_S_NO_MEMORY;
    }
    std::unique_ptr<QIVTRELInternalName> labels;
    if (desiredName != nullptr) {
        labels.reset(new (std::nothrow) QIVTRELInternalName);
        if (labels == nullptr) {
            TREL_MESSAGE("Storage allocation for crElement's crLabels failed.");
            return TREL_S_NO_MEMORY;
        }
    }
    gss_buffer_t usageCopy = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
    if (usageCopy == nullptr) {
        TREL_MESSAGE("Storage allocation for crElement's crUsage failed.");
        return TREL_S_NO_MEMORY;
    }
    std::size_t length = usage != nullptr && usage->value != nullptr ? usage->length : 0;
    // One byte at least, so that an empty mask still has a value to free.
    void* value = std::malloc(length != 0 ? length : 1);
    if (value == nullptr) {
        TREL_MESSAGE("Storage allocation for crElement's crUsage->value failed.");
        std::free(usageCopy);
        return TREL_S_NO_MEMORY;
    }
    if (length != 0) std::memcpy(value, usage->value, length);
    usageCopy->length = length;
    usageCopy->value = value;

    if (labels != nullptr) {
        try {
            *labels = *desiredName;
        } catch (...) {
            std::free(value);
            std::free(usageCopy);
            throw;
        }
    }
    element->crCConHandle = container != nullptr ? container->handle : 0;
    element->crContainer = std::move(container);
    element->crTokenRecords = std::move(tokenRecords);
    element->crLabels = labels.release();
    element->crAcquireTime = static_cast<std::int64_t>(std::time(nullptr));
    element->crLifetime = lifetime;
    element->crUsage = usageCopy;
    element->crKeyRecContainer = records;
    *out = element.release();
    return TREL_S_SUCCESS;
}

void QIVTRELCredManager::inquire(const crElement* cred, QIVTRELInternalName** labels, std::int64_t* acquireTime,
                                 OM_uint32* lifetime, gss_buffer_t* usage) {
    *labels = cred->crLabels;
    *acquireTime = cred->crAcquireTime;
    *lifetime = cred->crLifetime;
    *usage = cred->crUsage;
}

void QIVTRELCredManager::remove(crElement* cred, TRELCredRecordContainer** records) {
    delete cred->crLabels;
    trelFreeWordBuffer(cred->crUsage);
    *records = cred->crKeyRecContainer;
    delete cred;
}

void QIVTRELCredManager::getCredUsage(const crElement* cred, gss_buffer_t* out) { *out = cred->crUsage; }

void QIVTRELCredManager::getCConHandle(const crElement* cred, TRELCredContainerHandle* out) {
    *out = cred->crCConHandle;
}

void QIVTRELCredManager::getKeyRecContainer(const crElement* cred, TRELCredRecordContainer** out) {
    *out = cred->crKeyRecContainer;
}

// Acquired at second 1000 with a lifetime of 60, a credential ends at 1060: it is valid at 1059
// and expired at 1060.
OM_uint32 QIVTRELCredManager::isExpired(const crElement* cred) {
    // Tested first because the indefinite value would otherwise be added as an ordinary number of
    // seconds, giving an end some 136 years on.
    if (cred->crLifetime == GSS_C_INDEFINITE) return TREL_S_SUCCESS;
    // 64-bit seconds: acquisition time plus a 32-bit lifetime cannot overflow.
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t end = cred->crAcquireTime + static_cast<std::int64_t>(cred->crLifetime);
    return now >= end ? TREL_S_CRED_EXPIRED : TREL_S_SUCCESS;
}

// The granted mask held in a usage buffer; 0 when it holds fewer than 4 bytes.
[[nodiscard]] OM_uint32 trelUsageMask(const gss_buffer_desc* usage) {
    OM_uint32 mask = 0;
    if (usage != nullptr && usage->value != nullptr && usage->length >= sizeof mask)
        std::memcpy(&mask, usage->value, sizeof mask);
    return mask;
}

// `message` is written only on failure, so the caller should look at it only after a null result.
gss_buffer_t trelNewWordBuffer(std::uint32_t word, const char* descriptorMessage, const char* valueMessage,
                               const char*& message) {
    gss_buffer_t buffer = static_cast<gss_buffer_t>(std::malloc(sizeof(gss_buffer_desc)));
    if (buffer == nullptr) {
        message = descriptorMessage;
        return nullptr;
    }
    buffer->value = std::malloc(sizeof word);
    if (buffer->value == nullptr) {
        // The caller gets null and could never free the descriptor, so it goes here.
        std::free(buffer);
        message = valueMessage;
        return nullptr;
    }
    std::memcpy(buffer->value, &word, sizeof word);
    buffer->length = sizeof word;
    return buffer;
}

// Taking the pointer by reference lets a second call on the same variable return at once; other
// copies of the pointer are left dangling.
void trelFreeWordBuffer(gss_buffer_t& buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->value);
    std::free(buffer);
    buffer = nullptr;
}
