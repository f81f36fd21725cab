#include "trel_idup/src/stashfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "trel_status.h"

namespace {

// Wipes a fixed record on every way out.
struct StashRecord {
    unsigned char bytes[TREL_STASH_RECORD_SIZE];
    ~StashRecord() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Closes a descriptor opened for reading on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all `size` bytes; false with errno set.
bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    // A write may take fewer bytes than asked: if 4 of 10 go out, the pointer moves on by 4 and
    // the loop asks for the other 6. An interrupted call is simply repeated.
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TRELStashResult trelStashFileName(const char* keyDatabaseName, std::string& out) {
    std::size_t n = keyDatabaseName != nullptr ? std::strlen(keyDatabaseName) : 0;
    if (n < 1) return {TREL_S_BAD_ARGUMENT, "Can't use null input value to get the stash filename."};
    std::string name(keyDatabaseName, n);
    // A '.' among the last four characters marks an extension; a '/' ends
    // the search, so a dot in a directory name is never taken for one.
    long i = static_cast<long>(n);
    while (name.c_str()[i] != '.' && name.c_str()[i] != '/' && i > static_cast<long>(n) - 4 && i > 0) --i;
    // "key.kdb" becomes "key.sth", while "key.store" has its dot too far back and becomes
    // "key.store.sth". In "a.b/c" the slash stops the search, giving "a.b/c.sth".
    if (name.c_str()[i] == '.')
        name.replace(static_cast<std::size_t>(i) + 1, std::string::npos, "sth");
    else
        name += ".sth";
    // The limit counts the terminating NUL. The caller's string is changed only on success.
    if (name.size() + 1 > TREL_STASH_NAME_MAX) return {TREL_S_BAD_ARGUMENT, "The stash filename is too long."};
    out.swap(name);
    return {TREL_S_SUCCESS, nullptr};
}

TRELStashResult trelReadStashFile(const char* keyDatabaseName, QIVBuffer& password) {
    std::string path;
    TRELStashResult named = trelStashFileName(keyDatabaseName, path);
    if (named.status != TREL_S_SUCCESS) return named;
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; on
    // a regular file the flag changes nothing.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return {TREL_S_BAD_ARGUMENT, "Password stash file could not be opened."};
    if (!S_ISREG(st.st_mode)) return {TREL_S_BAD_ARGUMENT, "The password stash file is not a regular file."};
    StashRecord record;
    std::size_t got = 0;
    while (got < sizeof record.bytes) {
        ssize_t n = ::read(file.fd, record.bytes + got, sizeof record.bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof record.bytes) return {TREL_S_BAD_ARGUMENT, "The password file was empty."};
    for (unsigned char& b : record.bytes) b ^= TREL_STASH_MASK;
    const void* end = std::memchr(record.bytes, 0, sizeof record.bytes);
    // Without a NUL the record holds no password we could end.
    if (end == nullptr) return {TREL_S_BAD_ARGUMENT, "The password stash file is not valid."};
    std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - record.bytes);
    password.setSecure(true);
    try {
        password.assign(length, record.bytes);
    } catch (const std::bad_alloc&) {
        return {TREL_S_BAD_ARGUMENT, "Storage allocation for rpw failed."};
    }
    return {TREL_S_SUCCESS, nullptr};
}

TRELStashResult trelWriteStashFile(const char* keyDatabaseName, const char* password, std::size_t length) {
    // The length must stay below the record size so that at least one padding zero remains as the
    // end mark. A NUL inside the password would make the reader stop early.
    if (password == nullptr || length >= TREL_STASH_RECORD_SIZE || std::memchr(password, 0, length) != nullptr) {
        errno = EINVAL;
        return {TREL_S_BAD_ARGUMENT, "The password cannot be stashed."};
    }
    std::string path;
    TRELStashResult named = trelStashFileName(keyDatabaseName, path);
    if (named.status != TREL_S_SUCCESS) {
        errno = ENAMETOOLONG;
        return named;
    }
    struct stat existing;
    // lstat looks at the name itself, so a symbolic link is seen as a link and refused. A name
    // that does not exist yet is fine.
    if (::lstat(path.c_str(), &existing) == 0) {
        // Writing through a device, a FIFO or a link would reach some other
        // file, or block.
        if (!S_ISREG(existing.st_mode)) {
            errno = EEXIST;
            return {TREL_S_BAD_ARGUMENT, "The stash file name is taken by something other than a regular file."};
        }
    } else if (errno != ENOENT) {
        return {TREL_S_BAD_ARGUMENT, "Password stash file could not be opened."};
    }
    StashRecord record;
    std::memset(record.bytes, 0, sizeof record.bytes);
    std::memcpy(record.bytes, password, length);
    for (unsigned char& b : record.bytes) b ^= TREL_STASH_MASK;
    // A new file in the same directory (created exclusively, mode 0600),
    // renamed over the name once it is on disk.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return {TREL_S_BAD_ARGUMENT, "Password stash file could not be opened."};
    // The steps stop at the first failure, so errno still holds its reason. The sync comes before
    // the rename, so the final name never points to data not yet flushed.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, record.bytes, sizeof record.bytes) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    // The old stash file, if there was one, is still in place. errno is restored last because
    // unlink may change it.
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = saved;
        return {TREL_S_BAD_ARGUMENT, "Password stash file could not be written."};
    }
    return {TREL_S_SUCCESS, nullptr};
}
