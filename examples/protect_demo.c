/*
 * The main road of the library: establish a credential container from a key
 * database (password from its stash file), acquire a credential, establish
 * an environment, protect a buffer in every protection type, unprotect it
 * again and print what unprotection reports, and release everything.
 *
 * Usage: protect_demo KEY_DATABASE SIGNER_LABEL RECIPIENT_LABEL
 */
#include "trel_idup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Callback given to trel_establish_creds: the response is derived from the challenge it is handed,
   and 0 is returned whatever the challenge. */
static int answer_usage(OM_uint32 challenge, OM_uint32 *response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

/* Turns a status pair into a flag for the callers' error branches. Any major other than
   GSS_S_COMPLETE counts as a failure, so a status that carries only supplementary bits stops the
   demo too. */
static int failed(const char *what, OM_uint32 major, OM_uint32 minor) {
    if (major == GSS_S_COMPLETE) return 0;
    fprintf(stderr, "%s: major 0x%08x, minor %u\n", what, (unsigned)major, (unsigned)minor);
    return 1;
}

/* Returns a name the caller must release with gss_release_name, or GSS_C_NO_NAME on failure. The
   length leaves out the terminating NUL. */
static gss_name_t import_user_name(const char *text) {
    gss_buffer_desc buffer;
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    buffer.value = (void *)text;
    buffer.length = strlen(text);
    if (failed("gss_import_name", gss_import_name(&minor, &buffer, GSS_C_NO_OID, &name), minor)) return GSS_C_NO_NAME;
    return name;
}

/* These three predicates steer round_trip for the types 1 to 11. Type 7, for example, does not
   encrypt, signs and is detached: it gets the no-encryption QOP, the SHA-1 QOP and no targets, and
   its result is looked for in the signature buffer. */
static int encrypts(int type) { return type != TREL_PROT_SIGN && type != 7 && type != 8 && type != 11; }
static int signs(int type) { return type != TREL_PROT_ENCRYPT; }
static int detached(int type) { return type == 7 || type == 11; }

/* Protects `data` with one type, unprotects the result and prints the report. */
static int round_trip(idup_env_t env, idup_target_info_t targets, int type, gss_buffer_t data) {
    OM_uint32 minor = 0, major;
    /* All three start empty so that the cleanup at done can release them however early a step
       fails. */
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER, signature = GSS_C_EMPTY_BUFFER, content = GSS_C_EMPTY_BUFFER;
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    int rc = 1;
    if (options == NULL || info == NULL) goto done;
    options->protection_type = type;
    options->sign_qop = signs(type) ? 0x300 : 0xF00;           /* SHA-1, or no signature */
    options->encryption_qop = encrypts(type) ? 0x700 : 0x1F00; /* AES-128, or no encryption */
    major = idup_se_singlebuffer_protect(env, options, encrypts(type) ? targets : NULL, data, &minor, &message,
                                         &signature);
    if (failed("idup_se_singlebuffer_protect", major, minor)) goto done;
    /* A detached result holds only the signature, so unprotection needs the original data beside
       it. The other types carry their content inside message. */
    if (detached(type))
        major = idup_se_singlebuffer_unprotect(env, data, &signature, &minor, &content, info);
    else
        major = idup_se_singlebuffer_unprotect(env, &message, NULL, &minor, &content, info);
    if (failed("idup_se_singlebuffer_unprotect", major, minor)) goto done;
    /* A detached type is not compared, as its content was supplied by the caller. For the rest the
       lengths are compared first, so memcmp runs only over buffers of equal size. */
    if (!detached(type) && (content.length != data->length || memcmp(content.value, data->value, data->length))) {
        fprintf(stderr, "type %d: the content did not come back\n", type);
        goto done;
    }
    /* The type and QOPs printed here are those unprotection reported in info, not the ones
       requested in options, so the line shows whether the two agree. */
    printf("type %2d: %5zu bytes -> found type %d, sign QOP 0x%x, encryption QOP 0x%x", type,
           detached(type) ? signature.length : message.length, info->protect_options->protection_type,
           (unsigned)info->protect_options->sign_qop, (unsigned)info->protect_options->encryption_qop);
    /* The signing time is printed only when an originator name was reported. tm_year counts from
       1900 and tm_mon from 0, so 100 and 0 print as 2000-01. */
    if (info->originator_name->value != NULL) {
        const struct tm *t = &info->protection_time;
        printf(", signed %04d-%02d-%02d %02d:%02d:%02d UTC by \"%s\"", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
               t->tm_hour, t->tm_min, t->tm_sec, (const char *)info->originator_name->value);
    }
    printf("\n");
    rc = 0;
/* Success and failure both end here; rc stays 1 unless the last step set it to 0. The two
   structures may be NULL if their allocation failed, hence the tests. */
done:
    gss_release_buffer(&minor, &message);
    gss_release_buffer(&minor, &signature);
    gss_release_buffer(&minor, &content);
    if (info != NULL) idup_se_release_pidu_information(&minor, &info);
    if (options != NULL) idup_se_release_protect_options(&minor, &options);
    return rc;
}

/* Exits with 2 for a wrong argument count, 1 when a step fails and 0 when all types come back. The
   handles start at their empty values, which is how the cleanup tells what was obtained. */
int main(int argc, char **argv) {
    OM_uint32 minor = 0, major, time_rec = 0, when = 0;
    gss_buffer_desc db;
    gss_buffer_t container = GSS_C_NO_BUFFER, granted = GSS_C_NO_BUFFER;
    gss_name_t me = GSS_C_NO_NAME, recipient = GSS_C_NO_NAME;
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    gss_OID_set mechs = GSS_C_NO_OID_SET, services = GSS_C_NO_OID_SET;
    gss_OID mech = GSS_C_NO_OID, second = GSS_C_NO_OID;
    idup_env_t env = NULL;
    idup_target_info_t targets = NULL;
    static char text[] = "An independent data unit, protected one buffer at a time.";
    gss_buffer_desc data;
    char *name_text = NULL;
    int reserved = 0, index = 0, type, rc = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: %s KEY_DATABASE SIGNER_LABEL RECIPIENT_LABEL\n", argv[0]);
        return 2;
    }
    data.value = text;
    /* Leaves out the terminating NUL: the array has 58 bytes, the data 57. */
    data.length = sizeof text - 1;
    db.value = argv[1];
    db.length = strlen(argv[1]);

    /* The password comes from the stash file beside the database. */
    major = trel_establish_creds(answer_usage, &db, GSS_C_NO_BUFFER, &reserved, &minor, &container);
    /* Returns directly because nothing else has been acquired yet. Later failures must go to done,
       since the container is held from here on. */
    if (failed("trel_establish_creds", major, minor)) return 1;

    /* Sign with the first label; decrypt what is sent to the second. */
    name_text = malloc(strlen(argv[1]) + strlen(argv[2]) + strlen(argv[3]) + 3);
    if (name_text == NULL) goto done;
    /* The name is the database and two labels separated by line feeds. The 3 extra bytes allocated
       are two line feeds and the NUL: lengths 8, 6 and 7 need 24. */
    sprintf(name_text, "%s\n%s\n%s", argv[1], argv[2], argv[3]);
    if ((me = import_user_name(name_text)) == GSS_C_NO_NAME) goto done;
    /* The recipient's name has only the database and the third argument, so it is shorter than the
       first text and fits the same block. */
    sprintf(name_text, "%s\n%s", argv[1], argv[3]);
    if ((recipient = import_user_name(name_text)) == GSS_C_NO_NAME) goto done;

    major = idup_acquire_cred_with_auth(me, container, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_NO_BUFFER, &minor,
                                        &cred, &mechs, &granted, &time_rec);
    if (failed("idup_acquire_cred_with_auth", major, minor)) goto done;
    /* The set must exist before idup_establish_env, which takes the set itself rather than the
       address of the variable; its count is printed afterwards. */
    if (gss_create_empty_oid_set(&minor, &services) != GSS_S_COMPLETE) goto done;
    major = idup_establish_env(cred, NULL, NULL, NULL, GSS_C_NO_OID_SET, &minor, &env, &mech, &second, &when,
                               services);
    if (failed("idup_establish_env", major, minor)) goto done;
    printf("environment with %zu services\n", services->count);

    if ((targets = idup_alloc_target_info(&minor)) == NULL) goto done;
    /* The recipient is the one target added, and this target set serves every type that encrypts. */
    major = idup_add_name_set_member(targets->target_names, recipient, &minor, &index);
    if (failed("idup_add_name_set_member", major, minor)) goto done;

    /* Stops at the first type that fails, leaving rc at 1. */
    for (type = 1; type <= 11; ++type)
        if (round_trip(env, targets, type, &data) != 0) goto done;
    rc = 0;

/* Reached with everything or only part of the setup done. The environment is released before the
   credential it was established from, and the container the credential was acquired with goes
   last. free accepts a NULL name_text. */
done:
    free(name_text);
    if (targets != NULL) idup_release_target_info(&minor, &targets);
    if (env != NULL) idup_abolish_env(&env, &minor);
    if (services != GSS_C_NO_OID_SET) gss_release_oid_set(&minor, &services);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    if (mechs != GSS_C_NO_OID_SET) gss_release_oid_set(&minor, &mechs);
    if (granted != GSS_C_NO_BUFFER) idup_release_buffer(&minor, &granted);
    if (me != GSS_C_NO_NAME) gss_release_name(&minor, &me);
    if (recipient != GSS_C_NO_NAME) gss_release_name(&minor, &recipient);
    if (container != GSS_C_NO_BUFFER) trel_abolish_creds(&container, &minor);
    if (rc == 0) printf("done: every protection type made the round trip\n");
    return rc;
}
