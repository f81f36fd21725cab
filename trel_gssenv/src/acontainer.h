// The selection of a credential's key records, one label at a time.
#ifndef TREL_GSSENV_ACONTAINER_H
#define TREL_GSSENV_ACONTAINER_H

#include <vector>

#include "platform/val/qivptrcontainer.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_idup.h"

// One entry of a credential's own key-record container; the record belongs
// to a list the credential shares: its container's key-database records or
// the token records it was acquired with.
struct QIVTRELContainerElement {
    TRELKeyRecord* record = nullptr;
};

// A credential's selected records, in selection order; owns the entries.
typedef QIVPtrContainer<std::vector<QIVTRELContainerElement*>> TRELCredRecordContainer;

class QIVTRELContainerUtility {
public:
    // Appends the first record bearing `label` when it suits `credUsage`:
    // TREL_S_SUCCESS, TREL_S_BAD_ARGUMENT (zero mask, label not found),
    // TREL_S_NO_PRIVATE_KEY, TREL_S_NOT_VALID_NOW, TREL_S_PLATFORM_EXCEPTION,
    // TREL_S_NO_MEMORY or TREL_S_INTERNAL.
    [[nodiscard]] static int BuildTRELContainerWithRecords(gss_buffer_t authenticator,
                                                           TRELCredRecordContainer* container,
                                                           const TRELKeyRecordList* records, OM_uint32 credUsage,
                                                           gss_buffer_t label);
};

#endif
