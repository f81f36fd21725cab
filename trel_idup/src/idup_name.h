// Internal operations of the name calls.
#ifndef TREL_IDUP_IDUP_NAME_H
#define TREL_IDUP_IDUP_NAME_H

#include "trel_idup.h"

// A new name assigned from the source (same text and type, sharing the key
// record). Not exported.
[[nodiscard]] OM_uint32 gss_duplicate_name(OM_uint32* minor_status, gss_name_t source, gss_name_t* copy);

#endif
