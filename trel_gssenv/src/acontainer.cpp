// Selecting a credential's key records, one label at a time.
#include "trel_gssenv/src/acontainer.h"

#include <cstring>
#include <memory>

#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_gssenv/src/acontainer");

namespace {

// The QIVException code of a selection that has nowhere to put its record.
constexpr unsigned long TREL_E_NO_CONTAINER = 571016;

bool suits(const TRELKeyRecord& record, OM_uint32 credUsage) {
    // Decryption needs dataEncipherment: keyEncipherment alone does not
    // qualify a record for the credential's decrypt usage.
    const long kDigitalSignature = 0x01, kNonRepudiation = 0x02, kDataEncipherment = 0x08;
    bool decrypt = (credUsage & TREL_CRED_USAGE_DECRYPT) != 0 && (record.keyUsage & kDataEncipherment) != 0;
    bool sign = (credUsage & TREL_CRED_USAGE_SIGN) != 0 &&
                (record.keyUsage & (kDigitalSignature | kNonRepudiation)) != 0;
    return decrypt || sign;
}

[[nodiscard]] int select(TRELCredRecordContainer* container, const TRELKeyRecordList& records, OM_uint32 credUsage,
                         const char* label) {
    for (TRELKeyRecord* record : records) {
        if (record == nullptr || std::strcmp(trelText(record->label), label) != 0) continue;
        // Only the first record bearing the label counts, whatever it gives.
        if (!record->isValidNow()) return TREL_S_NOT_VALID_NOW;
        if (!record->hasPrivateKey) return TREL_S_NO_PRIVATE_KEY;
        if (!suits(*record, credUsage)) return TREL_S_SUCCESS;
        if (container == nullptr) {
            TREL_MESSAGE("newTRELContainer must not be NULL here!");
            throw QIVException(kTraceUnit, __LINE__, TREL_E_NO_CONTAINER, "");
        }
        auto element = std::make_unique<QIVTRELContainerElement>();
        element->record = record;
        container->push_back(element.get());
        element.release();
        return TREL_S_SUCCESS;
    }
    TREL_MESSAGE("BuildTRELContainerWithRecords couldn't find the given label!");
    return TREL_S_BAD_ARGUMENT;
}

}  // namespace

int QIVTRELContainerUtility::BuildTRELContainerWithRecords(gss_buffer_t /*authenticator*/,
                                                           TRELCredRecordContainer* container,
                                                           const TRELKeyRecordList* records, OM_uint32 credUsage,
                                                           gss_buffer_t label) {
    TREL_SCOPE("QIVTRELContainerUtility::BuildTRELContainerWithRecords");
    if (credUsage == 0) {
        TREL_MESSAGE("CredUsageBitmask can't be zero!");
        return TREL_S_BAD_ARGUMENT;
    }
    // No records, or no label to look for: nothing is selected.
    if (records == nullptr || label == nullptr || label->value == nullptr) return TREL_S_SUCCESS;
    return trelCatch({{TREL_S_PLATFORM_EXCEPTION, "Exception occurred in BuildTRELContainerWithRecords."},
                      {TREL_S_NO_MEMORY, "bad malloc."},
                      {TREL_S_INTERNAL, "Unhandled exception occurred."},
                      TREL_SITE},
                     [&] { return select(container, *records, credUsage, static_cast<const char*>(label->value)); });
}
