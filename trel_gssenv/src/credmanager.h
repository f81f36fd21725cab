// Credentials: the record behind a gss_cred_id_t.
#ifndef TREL_GSSENV_CREDMANAGER_H
#define TREL_GSSENV_CREDMANAGER_H

#include <cstdint>

#include "trel_gssenv/src/acontainer.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_name/src/internal_name.h"

struct crElement {
    TRELCredContainerHandle crCConHandle = 0;           // the handle it was acquired on, as a number only
    // A share of that container: its key-database records, which the
    // selection and the look-ups read, live as long as the element,
    // abolished handle or not. Every call made with the element reaches the
    // container through this share, never by the handle.
    std::shared_ptr<TRELCredContainer> crContainer;
    // A share of the token records the container held at acquisition: the
    // selection may point into them, and a later add replaces the
    // container's list without freeing them.
    std::shared_ptr<const TRELKeyRecordList> crTokenRecords;
    TRELCredRecordContainer* crKeyRecContainer = nullptr;  // selected records; owned while the element lives
    QIVTRELInternalName* crLabels = nullptr;            // owned copy of the desired name, or null
    std::int64_t crAcquireTime = 0;                     // seconds since the epoch
    OM_uint32 crLifetime = 0;                           // seconds; 0xFFFFFFFF never expires
    gss_buffer_t crUsage = nullptr;                     // owned: the granted usage mask, 4 bytes
};

class QIVTRELCredManager {
public:
    // The element takes the share of `container` (null allowed), its handle,
    // and the share of the token records that `records` were selected from.
    [[nodiscard]] static OM_uint32 insert(std::shared_ptr<TRELCredContainer> container,
                                          std::shared_ptr<const TRELKeyRecordList> tokenRecords,
                                          const QIVTRELInternalName* desiredName, TRELCredRecordContainer* records,
                                          OM_uint32 lifetime, const gss_buffer_desc* usage, crElement** out);
    static void inquire(const crElement* cred, QIVTRELInternalName** labels, std::int64_t* acquireTime,
                        OM_uint32* lifetime, gss_buffer_t* usage);
    // Releases the element and hands back its record container (the caller deletes it).
    static void remove(crElement* cred, TRELCredRecordContainer** records);
    static void getCredUsage(const crElement* cred, gss_buffer_t* out);
    static void getCConHandle(const crElement* cred, TRELCredContainerHandle* out);
    static void getKeyRecContainer(const crElement* cred, TRELCredRecordContainer** out);
    // TREL_S_SUCCESS (valid) or TREL_S_CRED_EXPIRED: expired when now >=
    // acquisition + lifetime, computed in 64 bits; a lifetime of 0xFFFFFFFF
    // never expires.
    [[nodiscard]] static OM_uint32 isExpired(const crElement* cred);
};

// The 32-bit mask a usage buffer holds (host order); 0 when it holds fewer
// than 4 bytes.
[[nodiscard]] OM_uint32 trelUsageMask(const gss_buffer_desc* usage);

// A new malloc'd buffer holding one 32-bit word (host order), as the usage
// masks and the container handles are handed out; null when either
// allocation fails, and then `message` is the caller's text for the one that
// did (the caller traces it).
gss_buffer_t trelNewWordBuffer(std::uint32_t word, const char* descriptorMessage, const char* valueMessage,
                               const char*& message);
// Frees such a buffer (null is allowed) and nulls the pointer.
void trelFreeWordBuffer(gss_buffer_t& buffer);

#endif
