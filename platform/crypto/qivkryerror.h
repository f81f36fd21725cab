// Error codes of the cryptographic layer, carried by the QIVException that
// every QIVKRYUtility operation throws on failure. Messages never hold key
// bytes, passwords or anything derived from them.
#ifndef QIV_CRYPTO_QIVKRYERROR_H
#define QIV_CRYPTO_QIVKRYERROR_H

enum QIVKRYError : unsigned long {
    QIVKRY_E_ARGUMENT = 572001,     // a null output pointer, or a bit count the operation does not take
    QIVKRY_E_KEY = 572002,          // empty key, or a key of the wrong kind or algorithm for the operation
    QIVKRY_E_KEY_LENGTH = 572003,   // key bytes of a length the cipher does not take
    QIVKRY_E_IV_LENGTH = 572004,    // an IV of a length the cipher does not take
    QIVKRY_E_DATA_LENGTH = 572005,  // input too long for the RSA key, or not whole blocks without padding
    QIVKRY_E_DECODE = 572006,       // DER or Base64 input that does not decode
    QIVKRY_E_DECRYPT = 572007,      // bad padding, wrong password or a corrupt ciphertext
    QIVKRY_E_CRYPTO = 572008,       // any other failure of the underlying library
    QIVKRY_E_UNAVAILABLE = 572009,  // a provider or algorithm that this installation does not have
};

#endif
