// Internal helpers of the credential-container calls.
#ifndef TREL_IDUP_TREL_CCON_H
#define TREL_IDUP_TREL_CCON_H

#include "trel_gssenv/src/cconmanager.h"
#include "trel_idup.h"

// The container handle held in a ccHandle buffer's 4-byte value; 0 when
// the buffer holds none.
TRELCredContainerHandle trelHandleFromBuffer(const gss_buffer_desc* ccHandle);

#endif
