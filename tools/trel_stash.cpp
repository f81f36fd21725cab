// trel_stash KEY_DATABASE: reads a password from standard input (one line)
// and writes the password stash file beside the key database, mode 0600,
// replacing the old one only once the new one is complete.
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "trel_idup/src/stashfile.h"

namespace {
// Standard input reads through this buffer instead of one of its own, so
// the password's bytes there are wiped too.
char s_input[512];
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s KEY_DATABASE < password\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdin, s_input, _IOFBF, sizeof s_input);
    char line[TREL_STASH_RECORD_SIZE + 2];
    std::size_t length = 0;
    int c;
    bool tooLong = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (length < sizeof line) line[length] = static_cast<char>(c);
        if (++length > TREL_STASH_RECORD_SIZE - 1) tooLong = true;
    }
    if (length > 0 && !tooLong && line[length - 1] == '\r') --length;
    int rc = 0;
    if (tooLong) {
        std::fprintf(stderr, "%s: the password may have at most %zu bytes\n", argv[0], TREL_STASH_RECORD_SIZE - 1);
        rc = 1;
    } else if (length == 0) {
        std::fprintf(stderr, "%s: no password on standard input\n", argv[0]);
        rc = 1;
    } else {
        TRELStashResult result = trelWriteStashFile(argv[1], line, length);
        if (result.status != 0) {
            std::fprintf(stderr, "%s: %s (%s)\n", argv[0], result.message, std::strerror(errno));
            rc = 1;
        }
    }
    OPENSSL_cleanse(line, sizeof line);
    OPENSSL_cleanse(s_input, sizeof s_input);
    return rc;
}
