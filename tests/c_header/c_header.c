/* The public header compiles as strict C11 and links against the library. */
#include "trel_idup.h"

#include <stdio.h>
#include <string.h>

/* Looks up the mechanism's object identifier, compares its contents octets with the expected ones
   and tries the status macros, exiting with 1 at the first mismatch. */
int main(void) {
    gss_OID mech = TRELGetOID(TREL_OID_MECHANISM);
    static const unsigned char expected[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07};
    if (mech == GSS_C_NO_OID || mech->length != sizeof expected ||
        memcmp(mech->elements, expected, sizeof expected) != 0) {
        fprintf(stderr, "mechanism OID wrong\n");
        return 1;
    }
    /* TREL_OID_COUNT names no identifier, so the lookup must answer GSS_C_NO_OID for it. */
    if (TRELGetOID(TREL_OID_COUNT) != GSS_C_NO_OID) return 1;
    if (GSS_ROUTINE_ERROR(GSS_S_FAILURE) != GSS_S_FAILURE || GSS_ERROR(GSS_S_COMPLETE)) return 1;
    puts("c header ok");
    return 0;
}
