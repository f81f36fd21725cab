/* A C application establishes a container from a key database, with its
 * password and then with the stash file beside it, and abolishes both.
 * Usage: establish KEY_DATABASE PASSWORD */
#include "trel_idup.h"

#include <stdio.h>
#include <string.h>

static int answer(OM_uint32 challenge, OM_uint32 *response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

static int establish(const char *db, const char *password) {
    gss_buffer_desc name, pw;
    gss_buffer_t handle = GSS_C_NO_BUFFER;
    OM_uint32 minor = 0, major;
    int reserved = 0;
    name.value = (void *)db;
    name.length = strlen(db);
    pw.value = (void *)password;
    pw.length = password ? strlen(password) : 0;
    major = trel_establish_creds(answer, &name, password ? &pw : GSS_C_NO_BUFFER, &reserved, &minor, &handle);
    if (major != GSS_S_COMPLETE || handle == GSS_C_NO_BUFFER) {
        fprintf(stderr, "establish (%s): major 0x%x minor %u\n", password ? "password" : "stash",
                (unsigned)major, (unsigned)minor);
        return 1;
    }
    major = trel_abolish_creds(&handle, &minor);
    if (major != GSS_S_COMPLETE || handle != GSS_C_NO_BUFFER) {
        fprintf(stderr, "abolish: major 0x%x minor %u\n", (unsigned)major, (unsigned)minor);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    if (establish(argv[1], argv[2]) != 0 || establish(argv[1], NULL) != 0) return 1;
    puts("established with the password and with the stash file");
    return 0;
}
