// The selection of a credential's key records, one label at a time.
#ifndef TREL_GSSENV_ACONTAINER_H
#define TREL_GSSENV_ACONTAINER_H

#include <vector>

#include "platform/val/qivptrcontainer.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_idup.h"

// One entry of a credential's own key-record container; the record belongs
// to the credential container.
struct QIVTRELContainerElement {
    TRELKeyRecord* record = nullptr;
};

// A credential's selected records, in selection order; owns the entries.
typedef QIVPtrContainer<std::vector<QIVTRELContainerElement*>> TRELCredRecordContainer;

class QIVTRELContainerUtility {
public:
    // Appends the first record bearing `label` when it suits `credUsage`:
    // 0, 10 (zero mask, label not found), 58, 59, 4, 1 or 37.
    static int BuildTRELContainerWithRecords(gss_buffer_t authenticator, TRELCredRecordContainer* container,
                                             const TRELKeyRecordList* records, OM_uint32 credUsage,
                                             gss_buffer_t label);
};

#endif
