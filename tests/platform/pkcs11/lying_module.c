/* A PKCS#11 module for the tests: it forwards every call to the module named
 * by TREL_LYING_PKCS11_TARGET, except that, while TREL_LYING_PKCS11_LIE names
 * one of the lies below, it answers some calls the way a broken or hostile
 * module might. It only misreports counts and lengths; it never writes past
 * a buffer it was given, so whatever goes wrong is the caller's doing. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <p11-kit-1/p11-kit/pkcs11.h>

static void* target;
static CK_FUNCTION_LIST* real;
static CK_FUNCTION_LIST lying;

static int lie(const char* name) {
    const char* active = getenv("TREL_LYING_PKCS11_LIE");
    return active != NULL && strcmp(active, name) == 0;
}

/* A count or length no buffer can have. */
static const CK_ULONG kHuge = (CK_ULONG)-2;

static CK_RV getSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (list == NULL && lie("slots-huge")) {
        *count = kHuge;
        return CKR_OK;
    }
    if (list != NULL && lie("slots-too-small")) {  /* "one more", forever */
        *count += 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG room = *count;
    CK_RV rv = real->C_GetSlotList(present, list, count);
    if (rv == CKR_OK && list != NULL && lie("slots-more")) *count = room + 1;
    return rv;
}

static CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room,
                         CK_ULONG_PTR count) {
    if (lie("find-endless")) {  /* a full batch every time, never the end */
        for (CK_ULONG i = 0; i < room; ++i) objects[i] = i + 1;
        *count = room;
        return CKR_OK;
    }
    CK_RV rv = real->C_FindObjects(session, objects, room, count);
    if (rv == CKR_OK && *count != 0 && lie("find-more")) *count = room + 1;
    return rv;
}

static CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                               CK_ULONG count) {
    CK_RV rv = real->C_GetAttributeValue(session, object, attributes, count);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE* a = &attributes[i];
        if (a->pValue == NULL && lie("attribute-huge")) a->ulValueLen = kHuge;
        if (a->pValue != NULL && lie("attribute-longer")) a->ulValueLen += 1;
        if (a->pValue != NULL && lie("attribute-unavailable")) a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    }
    return rv;
}

/* C_Sign and C_Decrypt have one shape. */
typedef CK_RV (*OneShot)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);

static int askedForMore;

static CK_RV oneShot(OneShot call, CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out,
                     CK_ULONG_PTR outLength) {
    if (lie("output-too-small")) {  /* "one more", forever */
        *outLength += 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (lie("output-huge")) {
        *outLength = kHuge;
        return CKR_BUFFER_TOO_SMALL;
    }
    /* Asks for one byte more than it was given, and then claims to have
     * filled that room: an output longer than the modulus that still fits
     * the buffer. */
    if (lie("output-beyond") && !askedForMore) {
        askedForMore = 1;
        *outLength += 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG room = *outLength;
    CK_RV rv = call(session, in, inLength, out, outLength);
    if (rv == CKR_OK && out != NULL && lie("output-longer")) *outLength = room + 1;
    if (rv == CKR_OK && out != NULL && lie("output-beyond")) *outLength = room;
    askedForMore = 0;
    return rv;
}

static CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLength) {
    return oneShot(real->C_Sign, session, in, inLength, out, outLength);
}

static CK_RV decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out,
                     CK_ULONG_PTR outLength) {
    return oneShot(real->C_Decrypt, session, in, inLength, out, outLength);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == NULL) return CKR_ARGUMENTS_BAD;
    if (real == NULL) {
        const char* path = getenv("TREL_LYING_PKCS11_TARGET");
        target = path != NULL ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
        CK_C_GetFunctionList get = target != NULL ? (CK_C_GetFunctionList)dlsym(target, "C_GetFunctionList") : NULL;
        if (get == NULL || get(&real) != CKR_OK || real == NULL) {
            real = NULL;
            return CKR_GENERAL_ERROR;
        }
        lying = *real;
        lying.C_GetSlotList = getSlotList;
        lying.C_FindObjects = findObjects;
        lying.C_GetAttributeValue = getAttributeValue;
        lying.C_Sign = sign;
        lying.C_Decrypt = decrypt;
    }
    *list = &lying;
    return CKR_OK;
}

__attribute__((destructor)) static void unload(void) {
    if (target != NULL) dlclose(target);
}
