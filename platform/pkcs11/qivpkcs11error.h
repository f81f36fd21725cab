// Error numbers that the PKCS#11 layer puts in the QIVException it throws.
//
// Callers tell three situations apart by number, because each asks the user
// for something different:
//  - the module itself is unusable: fix the path or the installation;
//  - the token refused the log-in: ask for the PIN again;
//  - anything else the token or its slot did wrong: report it.
// Every other failure of the layer (a token operation, a key operation, an
// argument the layer does not offer) carries the general token number too:
// to a caller they are all "the token could not do it".
#ifndef QIV_PKCS11_QIVPKCS11ERROR_H
#define QIV_PKCS11_QIVPKCS11ERROR_H

// 0x8CDF0: the module cannot be used. dlopen of the path failed, the file
// exports no C_GetFunctionList or gave no function list, or C_Initialize
// failed.
constexpr unsigned long QIVPKCS11_E_LIBRARY = 577008;

// 0x8CDEB: the log-in was refused: a wrong, locked, expired or malformed PIN
// (CKR_PIN_INCORRECT, CKR_PIN_LOCKED, CKR_PIN_EXPIRED, CKR_PIN_INVALID,
// CKR_PIN_LEN_RANGE), or a PIN that differs from the one this process is
// already logged in to the token with.
constexpr unsigned long QIVPKCS11_E_LOGIN = 577003;

// 0x8CDF6: a slot, token, session, object or key operation failed, including
// a log-in that failed for a reason other than the PIN (a broken device, a
// token without an initialised user PIN).
constexpr unsigned long QIVPKCS11_E_TOKEN = 577014;

#endif
