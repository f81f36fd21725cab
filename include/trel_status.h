// The system's status numbers. Inner operations return them by value; the
// exported calls hand them to the application as the minor status (or, for
// the qivtrel_ calls, as the return value).
#ifndef TREL_STATUS_H
#define TREL_STATUS_H

#include "trel_idup.h"

// Zero is success, and every other constant here has a value of its own. The numbers reach the
// application, so an existing one has to keep its meaning. The sequence has gaps, for example at
// 2, 3 and 9, so a value can't be worked out from its position in the list.
constexpr OM_uint32 TREL_S_SUCCESS = 0;
constexpr OM_uint32 TREL_S_NO_MEMORY = 1;
constexpr OM_uint32 TREL_S_PLATFORM_EXCEPTION = 4;
// Marked internal, as are 8, 28, 29, 48 and 56: such a status is for inner operations to act on,
// not one an application is meant to receive.
constexpr OM_uint32 TREL_S_NO_MORE_LABELS = 5;           // internal
constexpr OM_uint32 TREL_S_NOT_A_MEMBER = 6;
constexpr OM_uint32 TREL_S_BAD_QOP = 7;
constexpr OM_uint32 TREL_S_DIGEST_NOT_SIGNABLE = 8;      // internal
constexpr OM_uint32 TREL_S_BAD_ARGUMENT = 10;
constexpr OM_uint32 TREL_S_BAD_OUTPUT_OR_HANDLE = 11;
constexpr OM_uint32 TREL_S_KEYRING_EXCEPTION = 14;
constexpr OM_uint32 TREL_S_NOT_SUPPORTED = 15;
constexpr OM_uint32 TREL_S_CRED_EXPIRED = 18;
constexpr OM_uint32 TREL_S_NOT_FOUND = 19;
constexpr OM_uint32 TREL_S_UNEXPECTED_CONTENT_TYPE = 20;
constexpr OM_uint32 TREL_S_BAD_MECH = 24;
constexpr OM_uint32 TREL_S_STATIC_OID = 25;
constexpr OM_uint32 TREL_S_CANNOT_DECRYPT_CONTENT = 26;
constexpr OM_uint32 TREL_S_CANNOT_DECRYPT_KEY = 27;
constexpr OM_uint32 TREL_S_DIGEST_UNSUPPORTED = 28;      // internal
constexpr OM_uint32 TREL_S_SIGNATURE_ALG_UNSUPPORTED = 29; // internal
constexpr OM_uint32 TREL_S_NO_SIGN_SERVICE = 30;
constexpr OM_uint32 TREL_S_NO_ENCRYPT_SERVICE = 31;
// Close in name to 43 and 57 but a separate value, so code that compares statuses must pick the
// exact one.
constexpr OM_uint32 TREL_S_NO_RECIPIENT = 32;
constexpr OM_uint32 TREL_S_NOT_VERIFIED = 33;
constexpr OM_uint32 TREL_S_SEVERAL_ORIGINATORS = 34;
constexpr OM_uint32 TREL_S_BAD_NAME_TYPE = 36;
constexpr OM_uint32 TREL_S_INTERNAL = 37;
constexpr OM_uint32 TREL_S_BAD_OID = 38;
constexpr OM_uint32 TREL_S_NO_VERIFY_SERVICE = 41;
constexpr OM_uint32 TREL_S_NO_DECRYPT_SERVICE = 42;
constexpr OM_uint32 TREL_S_NOT_A_RECIPIENT = 43;
constexpr OM_uint32 TREL_S_BAD_MESSAGE = 44;
constexpr OM_uint32 TREL_S_WRONG_USAGE_ANSWER = 45;
constexpr OM_uint32 TREL_S_DIGEST_FAILED = 46;
constexpr OM_uint32 TREL_S_ENCRYPT_FAILED = 47;
// Internal although its counterpart 47 is not; 55 and 56 are split the same way for signing and
// verifying.
constexpr OM_uint32 TREL_S_DECRYPT_FAILED = 48;          // internal
constexpr OM_uint32 TREL_S_ACCELERATOR_FAILED = 49;
// The PKCS #11 statuses run together from 50 to 53.
constexpr OM_uint32 TREL_S_PKCS11_NO_CONNECTION = 50;
constexpr OM_uint32 TREL_S_PKCS11_NO_SUCH_LABEL = 51;
constexpr OM_uint32 TREL_S_PKCS11_TOKEN_ERROR = 52;
constexpr OM_uint32 TREL_S_PKCS11_LOGIN_FAILED = 53;
constexpr OM_uint32 TREL_S_BAD_CERTIFICATE = 54;
constexpr OM_uint32 TREL_S_SIGN_FAILED = 55;
constexpr OM_uint32 TREL_S_VERIFY_FAILED = 56;           // internal
constexpr OM_uint32 TREL_S_NO_RECIPIENT_CERT = 57;
constexpr OM_uint32 TREL_S_NO_PRIVATE_KEY = 58;
constexpr OM_uint32 TREL_S_NOT_VALID_NOW = 59;
constexpr OM_uint32 TREL_S_CERT_INVALID = 60;
constexpr OM_uint32 TREL_S_FIPS_FAILED = 61;
constexpr OM_uint32 TREL_S_MESSAGE_CERT_REJECTED = 62;
constexpr OM_uint32 TREL_S_MESSAGE_CERT_EXPIRED = 63;
// The highest number in use.
constexpr OM_uint32 TREL_S_SOFTWARE_MODE_FAILED = 64;

#endif
