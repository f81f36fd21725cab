/*
 * trel_idup.h: the public C interface of libtrel_idup.
 *
 * An IDUP-GSS-API (RFC 2479) mechanism that protects single buffers as
 * PKCS#7 (RFC 2315) messages, with the GSS-API v2 calls (RFC 2743, C
 * bindings RFC 2744) it needs for names, credentials, OIDs, OID sets and
 * buffers. Everything the library hands out is released by its matching
 * release call.
 */
#ifndef TREL_IDUP_H
#define TREL_IDUP_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(__GNUC__)
#define TREL_API __attribute__((visibility("default")))
#else
#define TREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- RFC 2744 types ---------------------------------------------------- */

typedef uint32_t OM_uint32;

typedef struct gss_OID_desc_struct {
    OM_uint32 length;
    void *elements;
} gss_OID_desc, *gss_OID;

typedef const gss_OID_desc *gss_const_OID;

typedef struct gss_OID_set_desc_struct {
    size_t count;
    gss_OID elements;
} gss_OID_set_desc, *gss_OID_set;

typedef struct gss_buffer_desc_struct {
    size_t length;
    void *value;
} gss_buffer_desc, *gss_buffer_t;

typedef struct gss_name_struct *gss_name_t;
typedef struct gss_cred_id_struct *gss_cred_id_t;
typedef struct gss_ctx_id_struct *gss_ctx_id_t;

typedef int gss_cred_usage_t;
typedef OM_uint32 gss_qop_t;

#define GSS_C_NO_NAME ((gss_name_t)0)
#define GSS_C_NO_BUFFER ((gss_buffer_t)0)
#define GSS_C_NO_OID ((gss_OID)0)
#define GSS_C_NO_OID_SET ((gss_OID_set)0)
#define GSS_C_NO_CREDENTIAL ((gss_cred_id_t)0)
#define GSS_C_EMPTY_BUFFER {0, NULL}
#define GSS_C_INDEFINITE ((OM_uint32)0xfffffffful)

#define GSS_C_BOTH 0
#define GSS_C_INITIATE 1
#define GSS_C_ACCEPT 2

/* ---- Major statuses (RFC 2744 layout) ---------------------------------- */

#define GSS_C_CALLING_ERROR_OFFSET 24
#define GSS_C_ROUTINE_ERROR_OFFSET 16
#define GSS_C_SUPPLEMENTARY_OFFSET 0
#define GSS_C_CALLING_ERROR_MASK ((OM_uint32)0377ul)
#define GSS_C_ROUTINE_ERROR_MASK ((OM_uint32)0377ul)
#define GSS_C_SUPPLEMENTARY_MASK ((OM_uint32)0177777ul)

#define GSS_CALLING_ERROR(x) ((x) & (GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET))
#define GSS_ROUTINE_ERROR(x) ((x) & (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET))
#define GSS_SUPPLEMENTARY_INFO(x) ((x) & (GSS_C_SUPPLEMENTARY_MASK << GSS_C_SUPPLEMENTARY_OFFSET))
#define GSS_ERROR(x) ((x) & ((GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET) | \
                             (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET)))

#define GSS_S_COMPLETE 0

#define GSS_S_BAD_MECH (((OM_uint32)1ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_NAME (((OM_uint32)2ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_NAMETYPE (((OM_uint32)3ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_BINDINGS (((OM_uint32)4ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_STATUS (((OM_uint32)5ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_SIG (((OM_uint32)6ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_MIC GSS_S_BAD_SIG
#define GSS_S_NO_CRED (((OM_uint32)7ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_NO_CONTEXT (((OM_uint32)8ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DEFECTIVE_TOKEN (((OM_uint32)9ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DEFECTIVE_CREDENTIAL (((OM_uint32)10ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_CREDENTIALS_EXPIRED (((OM_uint32)11ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_CONTEXT_EXPIRED (((OM_uint32)12ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_FAILURE (((OM_uint32)13ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_QOP (((OM_uint32)14ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_UNAUTHORIZED (((OM_uint32)15ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_UNAVAILABLE (((OM_uint32)16ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DUPLICATE_ELEMENT (((OM_uint32)17ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_NAME_NOT_MN (((OM_uint32)18ul) << GSS_C_ROUTINE_ERROR_OFFSET)

/* ---- The mechanism's constants ----------------------------------------- */

/* Indexes of TRELGetOID. */
#define TREL_OID_NT_EXPORT_NAME 0
#define TREL_OID_NT_USER_NAME 1
#define TREL_OID_NT_MACHINE_UID_NAME 2
#define TREL_OID_NT_STRING_UID_NAME 3
#define TREL_OID_NT_HOSTBASED_SERVICE 4
#define TREL_OID_NT_HOSTBASED_SERVICE_X 5
#define TREL_OID_NT_ANONYMOUS 6
#define TREL_OID_MECHANISM 7
#define TREL_OID_PKCS7_DATA 8
#define TREL_OID_PKCS7_SIGNED_DATA 9
#define TREL_OID_PKCS7_ENVELOPED_DATA 10
#define TREL_OID_PKCS7_SIGNED_ENVELOPED_DATA 11
#define TREL_OID_PKCS7_DIGESTED_DATA 12
#define TREL_OID_PKCS7_ENCRYPTED_DATA 13
#define TREL_OID_PKCS9_CONTENT_TYPE 14
#define TREL_OID_PKCS9_MESSAGE_DIGEST 15
#define TREL_OID_PKCS9_SIGNING_TIME 16
#define TREL_OID_RC2_CBC 17
#define TREL_OID_DES_EDE3_CBC 18
#define TREL_OID_DES_CBC 19
#define TREL_OID_SHA1_WITH_RSA 20
#define TREL_OID_SHA1 21
#define TREL_OID_IDUP_ENCRYPT 22
#define TREL_OID_IDUP_SIGN 24
#define TREL_OID_IDUP_DECRYPT 28
#define TREL_OID_IDUP_VERIFY 30
#define TREL_OID_RC4 36
#define TREL_OID_MD5 37
#define TREL_OID_RSA_ENCRYPTION 38
#define TREL_OID_MD2 39
#define TREL_OID_AES128_CBC 40
#define TREL_OID_AES256_CBC 41
#define TREL_OID_COUNT 42

/* Credential-usage bits, one per IDUP service. */
#define TREL_CRED_USAGE_ENCRYPT 0x08
#define TREL_CRED_USAGE_DECRYPT 0x10
#define TREL_CRED_USAGE_SIGN 0x20
#define TREL_CRED_USAGE_VERIFY 0x40
#define TREL_CRED_USAGE_ALL 0x78

/*
 * The usage callback of trel_establish_creds is called once with a
 * challenge and must write TREL_USAGE_RESPONSE(challenge) into its answer.
 */
#define TREL_USAGE_RESPONSE(c) ((OM_uint32)(((OM_uint32)(c) * 0x9E3779B1u) ^ 0x5EC0DE11u))

/*
 * A password stash file ("keys.kdb" -> "keys.sth") holds 129 bytes: each
 * password byte XOR TREL_STASH_MASK, padded with the mask itself. The
 * trel_stash command writes one.
 */
#define TREL_STASH_MASK 0xA5

/* ---- Credential containers --------------------------------------------- */

/* Called once by trel_establish_creds; must write TREL_USAGE_RESPONSE(challenge). */
typedef int (*TRELUsageCallback)(OM_uint32 challenge, OM_uint32 *answer);

/*
 * Opens a key database (a PKCS#12 file) with `password`, or with the
 * password of the stash file beside it when `password` is null, and makes a
 * credential container of its records. `key_database_name` and `password`
 * hold NUL-terminated texts; a null name makes an empty container.
 * `reserved` must not be null. The handle buffer is released with
 * trel_abolish_creds: the handle is gone at once, while credentials and
 * environments acquired on it keep its records until they are released.
 */
TREL_API OM_uint32 trel_establish_creds(TRELUsageCallback usage_callback, gss_buffer_t key_database_name,
                                        gss_buffer_t password, void *reserved, OM_uint32 *minor_status,
                                        gss_buffer_t *cc_handle);
TREL_API OM_uint32 trel_abolish_creds(gss_buffer_t *cc_handle, OM_uint32 *minor_status);

/* ---- Environments ------------------------------------------------------ */

/* The environment handle. */
typedef struct idup_env_struct *idup_env_t;

/*
 * The application's signer-certificate callbacks (any may be null). Buffers
 * handed to them belong to the library and live only during the call.
 *  acceptCert:  the message's certificate of the signer; 0 accepts it
 *               without validation.
 *  storeCert:   a validated signer certificate, keyed by the signer's
 *               issuer-and-serial bytes (DER Name then DER INTEGER).
 *  fetchCert:   asked (by those bytes) when the message carries no
 *               certificates; returns the DER of the certificate or null.
 *  releaseCert: given back what fetchCert returned, to free it.
 * A certificate from the message (unless acceptCert took it) or from
 * fetchCert whose keyUsage allows neither digitalSignature nor
 * nonRepudiation signs nothing: the unprotection fails with 62.
 */
typedef struct TRELSignerCertCallback_struct {
    int (*acceptCert)(gss_buffer_t certificate);
    void (*storeCert)(gss_buffer_t issuerAndSerial, gss_buffer_t certificate);
    gss_buffer_t (*fetchCert)(gss_buffer_t issuerAndSerial);
    void (*releaseCert)(gss_buffer_t certificate);
} TRELSignerCertCallback;

/* ---- Object identifiers ------------------------------------------------ */

/*
 * The mechanism's static OID table, index 0 to 41 (TREL_OID_ constants);
 * null for any other index. The same index always gives the same pointer;
 * the entries must not be changed or released.
 */
TREL_API gss_OID TRELGetOID(int index);

/* Frees an OID made by the library; table entries are refused (minor 25). */
TREL_API OM_uint32 gss_release_oid(OM_uint32 *minor_status, gss_OID *oid);
/* Braces text ("{1 2 840 113549 1 7}") in a new descriptor; release it with
 * idup_release_buffer. */
TREL_API OM_uint32 gss_oid_to_str(OM_uint32 *minor_status, gss_OID oid, gss_buffer_t *text);
/* Reads "{1 2 840 113549 1 7}" or "1.2.840.113549.1.7" into a new OID;
 * release it with gss_release_oid. */
TREL_API OM_uint32 gss_str_to_oid(OM_uint32 *minor_status, gss_buffer_t text, gss_OID *oid);

/* ---- OID sets ---------------------------------------------------------- */

TREL_API OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *set);
/* Adds a copy of the member unless an equal one is there. */
TREL_API OM_uint32 gss_add_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set *set);
TREL_API OM_uint32 gss_release_oid_set(OM_uint32 *minor_status, gss_OID_set *set);
TREL_API OM_uint32 gss_test_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set set,
                                           int *present);

/* ---- Mechanism inquiries ----------------------------------------------- */

TREL_API OM_uint32 gss_indicate_mechs(OM_uint32 *minor_status, gss_OID_set *mechs);
TREL_API OM_uint32 gss_inquire_mechs_for_name(OM_uint32 *minor_status, gss_name_t name, gss_OID_set *mechs);
TREL_API OM_uint32 gss_inquire_names_for_mech(OM_uint32 *minor_status, gss_OID mech, gss_OID_set *types);

/* ---- Buffers ----------------------------------------------------------- */

/* Frees the value; the descriptor stays, with length 0 and a null value. */
TREL_API OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer);
TREL_API OM_uint32 idup_release_buffer_content(OM_uint32 *minor_status, gss_buffer_t buffer);
/* Frees the value and the descriptor, and nulls the caller's pointer. */
TREL_API OM_uint32 idup_release_buffer(OM_uint32 *minor_status, gss_buffer_t *buffer);

/* ---- Names and name sets ----------------------------------------------- */

/*
 * A name set: `count` members chained from `first_member`; every member is
 * a copy that belongs to the set. Made by idup_create_empty_name_set,
 * released by idup_release_name_set.
 */
typedef struct idup_name_set_desc_struct {
    OM_uint32 count;
    gss_name_t first_member;
} idup_name_set_desc, *idup_name_set_t;

/*
 * A user name: a key-database path followed by labels, separated by line
 * feeds. The type must be null or the user-name type (TRELGetOID(1)).
 */
TREL_API OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t name_text, gss_OID name_type,
                                   gss_name_t *output_name);
TREL_API OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name);
TREL_API OM_uint32 idup_release_name(OM_uint32 *minor_status, gss_name_t *name);
/* Not supported: always minor 15. */
TREL_API OM_uint32 idup_release_name_content(OM_uint32 *minor_status, gss_name_t name);

TREL_API idup_name_set_t idup_create_empty_name_set(OM_uint32 *minor_status);
/* Appends a copy of the member; *index receives its 1-based position. */
TREL_API OM_uint32 idup_add_name_set_member(idup_name_set_t set, gss_name_t member, OM_uint32 *minor_status,
                                            int *index);
/* Removes the first member equal to the given name (minor 6 when none). */
TREL_API OM_uint32 idup_remove_name_set_member(idup_name_set_t set, gss_name_t member, OM_uint32 *minor_status);
TREL_API OM_uint32 idup_release_name_set(OM_uint32 *minor_status, idup_name_set_t *set);

/* ---- Names from token labels and certificates -------------------------- */

/* Forms of qivtrel_import_name. */
#define TREL_NAME_FORM_TOKEN_LABEL 0
#define TREL_NAME_FORM_DER 1
#define TREL_NAME_FORM_BASE64 2

/*
 * A name for a PKCS#11 token label (form 0) or for a certificate given as
 * DER (1) or Base64 of the DER (2). Returns a status number: 0, 10, 36 (bad
 * form), 54 (certificate bytes that do not decode), 1.
 */
TREL_API OM_uint32 qivtrel_import_name(gss_buffer_t input, int form, gss_name_t *output_name);

/*
 * Supplies a recipient certificate the credential's container does not
 * hold: set *certificate and *length to DER bytes, which stay the
 * application's.
 */
typedef void (*TRELRecipientCertCallback)(void *context, gss_buffer_t subject, gss_buffer_t issuer,
                                          gss_buffer_t serial_number, void **certificate, OM_uint32 *length);

/*
 * A name for a recipient's certificate found in the container by RFC 2253
 * subject (or issuer, serial number and subject), else asked of the
 * callback, and validated. 0, 10, 57 (not found), 60 (not valid), 54, 1.
 */
TREL_API OM_uint32 qivtrel_import_recipient_cert(gss_cred_id_t credential, gss_buffer_t subject, gss_buffer_t issuer,
                                                 gss_buffer_t serial_number, void *context,
                                                 TRELRecipientCertCallback callback, gss_name_t *output_name);

/*
 * The RFC 2253 subject and issuer (NUL counted in the lengths) and the
 * serial number's content bytes of a DER certificate, in the caller's
 * descriptors with values from malloc. 0, 10, 54, 1.
 */
TREL_API OM_uint32 qivtrel_decode_cert(gss_buffer_t certificate, gss_buffer_t subject, gss_buffer_t issuer,
                                       gss_buffer_t serial_number);

/* ---- PKCS#11 tokens ------------------------------------------------------ */

/*
 * Opens the token with `token_label` in the PKCS#11 module at
 * `library_path` (both texts up to their first NUL) and logs in with the
 * `password` bytes, exactly `length` of them (count no NUL). Returns a status: 0, 10, 50 (the module cannot be used), 51 (no
 * token bears the label), 52 (another token failure), 53 (log-in refused),
 * 4, 1, 37. Close the handle with qivtrel_close_pkcs11token; keys already
 * in use stay usable.
 */
TREL_API OM_uint32 qivtrel_open_pkcs11token(gss_buffer_t library_path, gss_buffer_t token_label,
                                            gss_buffer_t password, void **token_handle);
TREL_API OM_uint32 qivtrel_close_pkcs11token(void *token_handle);
/*
 * Makes the token's key and certificate items the container's token
 * records, replacing earlier ones for credentials acquired from then on;
 * credentials acquired before keep the records they selected. 0, 10, 11
 * (not a live container), 4, 1, 37.
 */
TREL_API OM_uint32 qivtrel_add_pkcs11token_to_creds(gss_buffer_t cc_handle, void *token_handle);

/* ---- Protection records ------------------------------------------------ */

typedef struct idup_protect_options_desc_struct {
    int protection_type;      /* TREL_PROT_ on protection; what was found on unprotection */
    OM_uint32 sign_qop;       /* 0, 0x100, 0x200, 0x300, or 0xF00 for none */
    OM_uint32 encryption_qop; /* 0, 0x100 to 0x800, or 0x1F00 for none */
    gss_buffer_t aux_buffer;  /* owned; not read by protection */
} idup_protect_options_desc, *idup_protect_options_t;

typedef struct idup_pidu_information_desc_struct {
    idup_protect_options_t protect_options; /* owned */
    gss_buffer_t originator_name;           /* owned; first signer, NUL counted */
    struct tm protection_time;              /* signing time, or all zero */
} idup_pidu_information_desc, *idup_pidu_information_t;

typedef struct idup_target_info_desc_struct {
    idup_name_set_t target_names; /* owned: the recipients */
    OM_uint32 bad_target_count;   /* always 0 */
    void *bad_targets;            /* always null */
} idup_target_info_desc, *idup_target_info_t;

TREL_API idup_protect_options_t idup_se_alloc_protect_options(OM_uint32 *minor_status);
TREL_API OM_uint32 idup_se_release_protect_options(OM_uint32 *minor_status, idup_protect_options_t *options);
TREL_API idup_pidu_information_t idup_se_alloc_pidu_information(OM_uint32 *minor_status);
TREL_API OM_uint32 idup_se_release_pidu_information(OM_uint32 *minor_status, idup_pidu_information_t *info);
TREL_API idup_target_info_t idup_alloc_target_info(OM_uint32 *minor_status);
TREL_API OM_uint32 idup_release_target_info(OM_uint32 *minor_status, idup_target_info_t *info);

/* ---- Single-buffer protection ------------------------------------------ */

/* Protection types (idup_protect_options_desc.protection_type); 4 and 5
 * protect as TREL_PROT_SIGN_ENCRYPT. */
#define TREL_PROT_SIGN 1                  /* signed data holding the content */
#define TREL_PROT_ENCRYPT 2               /* enveloped data */
#define TREL_PROT_SIGN_ENCRYPT 3          /* signed data inside enveloped data */
#define TREL_PROT_ENCRYPT_SIGN 6          /* enveloped data inside signed data */
#define TREL_PROT_SIGN_DETACHED 7         /* signed data without the content */
#define TREL_PROT_SIGN_NO_CERT 8          /* as 1, without the signer's certificate */
#define TREL_PROT_SIGN_ENCRYPT_NO_CERT 9  /* as 3, without the signer's certificate */
#define TREL_PROT_ENCRYPT_SIGN_NO_CERT 10 /* as 6, without the signer's certificate */
#define TREL_PROT_SIGN_DETACHED_NO_CERT 11 /* as 7, without the signer's certificate */

/*
 * Protects one buffer as a PKCS#7 message (DER). The encrypting types (2, 3
 * to 6, 9, 10) need `target_info` naming the recipients; the others must
 * have none. Sign QOP 0 or 0x300 signs with SHA-1, 0x100 with MD2, 0x200
 * with MD5; 0xF00 (no signature) only with type 2. Encryption QOP 0, 0x100,
 * 0x500 encrypt with triple DES, 0x200 and 0x400 with DES, 0x300 RC2-128,
 * 0x600 RC4-128, 0x700 AES-128, 0x800 AES-256; 0x1F00 (no encryption) only
 * with types 1, 7, 8, 11. The message goes to `detached_signature` for
 * types 7 and 11 and to `protected_output` otherwise: a descriptor the
 * caller provides, whose value is released with gss_release_buffer. The
 * other descriptor is not touched and may be null. The input bytes are read
 * in place and never changed.
 */
TREL_API OM_uint32 idup_se_singlebuffer_protect(idup_env_t env_handle, idup_protect_options_t protect_options,
                                                idup_target_info_t target_info, gss_buffer_t input_buffer,
                                                OM_uint32 *minor_status, gss_buffer_t protected_output,
                                                gss_buffer_t detached_signature);

/* ---- Credentials and environments -------------------------------------- */

/*
 * Acquires a credential on the container whose ccHandle buffer (from
 * trel_establish_creds) is `authenticator`. `desired_name` (a user name, or
 * a token label name, or null) selects the key records by label; `cred_usage`
 * (null, or a 4-byte TREL_CRED_USAGE_ mask) asks for usages, all when absent.
 * `desired_mechs` is not read. A `req_lifetime` of GSS_C_INDEFINITE never
 * expires. The credential is released with gss_release_cred, before its
 * container; `actual_mechs` with gss_release_oid_set and `actual_cred_usage`
 * with idup_release_buffer.
 */
TREL_API OM_uint32 idup_acquire_cred_with_auth(gss_name_t desired_name, gss_buffer_t authenticator,
                                               OM_uint32 req_lifetime, gss_OID_set desired_mechs,
                                               gss_buffer_t cred_usage, OM_uint32 *minor_status,
                                               gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                                               gss_buffer_t *actual_cred_usage, OM_uint32 *time_rec);
TREL_API OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred_handle);
/* Every output is required; `lifetime` is the remaining lifetime. */
TREL_API OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_name_t *name,
                                    OM_uint32 *lifetime, gss_buffer_t *cred_usage, gss_OID_set *mechanisms);
/* Note the parameter order; a mechanism other than TRELGetOID(7) gives
 * GSS_S_BAD_MECH and leaves the outputs untouched. */
TREL_API OM_uint32 gss_inquire_cred_by_mech(gss_cred_id_t cred_handle, gss_OID mech_type, OM_uint32 *minor_status,
                                            gss_name_t *name, OM_uint32 *initiator_lifetime,
                                            OM_uint32 *acceptor_lifetime, gss_buffer_t *cred_usage);
/* The subject name (RFC 1779 text, NUL counted in the length) of the
 * credential's first selected key record; minor 19 when it selected none. */
TREL_API OM_uint32 convert_name_to_dn(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_buffer_t *dn);

/*
 * Establishes an environment on a credential, granting the requested
 * services (null: every service the credential's usage allows) that the
 * credential may perform; the granted service OIDs are appended to
 * `ret_services`, a set the caller made. The three reserved inputs are not
 * read. Abolish the environment before releasing its credential.
 */
TREL_API OM_uint32 idup_establish_env(gss_cred_id_t claimant_cred_handle, void *reserved1, void *reserved2,
                                      void *reserved3, gss_OID_set req_services, OM_uint32 *minor_status,
                                      idup_env_t *env_handle, gss_OID *actual_mech_type,
                                      gss_OID *second_mech_type, OM_uint32 *time_rec, gss_OID_set ret_services);
TREL_API OM_uint32 idup_abolish_env(idup_env_t *env_handle, OM_uint32 *minor_status);
/* `services` receives a new copy of the environment's services. */
TREL_API OM_uint32 idup_inquire_env(idup_env_t env_handle, OM_uint32 *minor_status, gss_OID *mech_type,
                                    gss_OID *second_mech_type, OM_uint32 *time_rec, gss_OID_set *services);

/* Provider selectors of qivtrel_set_accelerator. */
#define QIVTREL_ACCEL_RAINBOW 101
#define QIVTREL_ACCEL_NCIPHER 201

/* The record is copied; a record of four null pointers clears the callbacks. */
TREL_API OM_uint32 qivtrel_set_signer_cert_callback(idup_env_t env_handle, TRELSignerCertCallback *callbacks);
TREL_API OM_uint32 qivtrel_set_accelerator(idup_env_t env_handle, int accelerator);
/* Attaches every slot of the token's PKCS#11 library (token from
 * qivtrel_open_pkcs11token) to the environment's current provider. */
TREL_API OM_uint32 qivtrel_add_pkcs11token_algorithm(idup_env_t env_handle, void *token_handle);
/* Each switch replaces the provider as a whole (attached tokens included);
 * a failed switch keeps the previous one. */
TREL_API OM_uint32 qivtrel_fips_on(idup_env_t env_handle);
TREL_API OM_uint32 qivtrel_zul_on(idup_env_t env_handle);
TREL_API OM_uint32 qivtrel_software_non_blind(idup_env_t env_handle);
TREL_API OM_uint32 qivtrel_zul_non_blind(idup_env_t env_handle);

/*
 * Turns line-feed separated subject names (RFC 1779 text) into a user name
 * for the environment's credential: the key-database path, then the label
 * of the record whose subject is each name. The descriptor is the caller's;
 * its value (NUL counted in the length) is released with gss_release_buffer.
 */
TREL_API OM_uint32 convert_dn_to_user_name(OM_uint32 *minor_status, idup_env_t env_handle,
                                           gss_buffer_t subject_names, gss_buffer_t user_name);

/* ---- Single-buffer unprotection ---------------------------------------- */

/*
 * Reads one PKCS#7 message (DER) made by idup_se_singlebuffer_protect or
 * another producer, decrypting and verifying it with the environment's
 * credential. Without a detached signature, `input_buffer` is the message
 * and `output_buffer` (required) receives a copy of the content, released
 * with gss_release_buffer. With one, `input_buffer` is the content that the
 * signature covers, nothing is handed back as data, and `output_buffer` may
 * be null. The input bytes are read in place and never changed.
 *
 * On success `pidu_information` receives the protection type found (1
 * signed, 2 enveloped, 3 signed then enveloped, 6 enveloped then signed, 7
 * detached signature), the sign QOP of a signed message, the encryption QOP
 * of an enveloped one, an empty auxiliary buffer, the first signer's subject
 * name (a new NUL-terminated text, NUL counted) and the signing time (all
 * zero without one). Minor 34 with GSS_S_COMPLETE: the message has more
 * than one signer; the first is reported.
 */
TREL_API OM_uint32 idup_se_singlebuffer_unprotect(idup_env_t env_handle, gss_buffer_t input_buffer,
                                                  gss_buffer_t detached_signature, OM_uint32 *minor_status,
                                                  gss_buffer_t output_buffer,
                                                  idup_pidu_information_t pidu_information);

#ifdef __cplusplus
}
#endif

#endif /* TREL_IDUP_H */
