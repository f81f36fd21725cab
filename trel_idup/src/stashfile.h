// The password stash file beside a key database: 129 bytes, each password
// byte XOR TREL_STASH_MASK, padded with the mask itself (an unmasked NUL).
#ifndef TREL_IDUP_STASHFILE_H
#define TREL_IDUP_STASHFILE_H

#include <string>

#include "platform/sys/qivbuffer.h"
#include "trel_idup.h"

constexpr std::size_t TREL_STASH_RECORD_SIZE = 129;
// The name is built in a buffer of this size, terminating NUL included.
constexpr std::size_t TREL_STASH_NAME_MAX = 400;

struct TRELStashResult {
    OM_uint32 status;     // TREL_S_SUCCESS or TREL_S_BAD_ARGUMENT (building a name may throw std::bad_alloc)
    const char* message;  // the trace message for a failure, else null
};

// The stash-file name for a key-database name: an extension among the last
// four characters (after the last '/') is replaced by "sth", otherwise
// ".sth" is appended.
TRELStashResult trelStashFileName(const char* keyDatabaseName, std::string& out);

// Reads the password (without NUL) into `password`, which is marked secure.
// A name that is not a regular file (reached through a symbolic link or not)
// is refused without waiting on it, as a FIFO would have it; that and a
// failed copy into `password` are among the failures with TREL_S_BAD_ARGUMENT.
TRELStashResult trelReadStashFile(const char* keyDatabaseName, QIVBuffer& password);

// Writes the stash file for a password of at most 128 bytes with mode 0600:
// a new file beside it, flushed to disk and renamed over the name, so a
// hard link keeps its old file and a failure leaves the old stash as it was.
// A name taken by anything but a regular file (a symbolic link included) is
// refused. TREL_S_SUCCESS, or TREL_S_BAD_ARGUMENT with errno set for the
// caller's message.
TRELStashResult trelWriteStashFile(const char* keyDatabaseName, const char* password, std::size_t length);

#endif
