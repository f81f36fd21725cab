// SoftHSM2 tokens for tests. A SoftHsm object owns a temporary directory
// with a softhsm2.conf and a token directory, and points SOFTHSM2_CONF of
// this process at it until it is destroyed (then the directory is removed
// and the variable restored).
//
// Tokens are made with softhsm2-util and objects loaded through the PKCS#11
// API, both in child processes: the process under test never has the module
// loaded by the helper, so what it sees of the module is its own doing.
// SoftHSM gives each new token a new slot id; initToken returns it, and tests
// that look a token up should do so by its label.
#ifndef TREL_TESTS_SUPPORT_SOFTHSM_H
#define TREL_TESTS_SUPPORT_SOFTHSM_H

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace trel_test {

// An RSA key and a self-signed X.509 certificate (CN = the given name, valid
// from an hour ago for a day) of it, made with OpenSSL.
struct SoftHsmCredential {
    std::shared_ptr<EVP_PKEY> key;
    std::vector<unsigned char> certificateDer;
};
SoftHsmCredential makeSoftHsmCredential(const std::string& commonName, int bits = 2048);

// One token object to load: an RSA private key (private, sensitive, may sign
// and decrypt) or an X.509 certificate (public). `id` is the CKA_ID; empty
// loads the object without one.
struct SoftHsmObject {
    static SoftHsmObject privateKey(std::string label, std::vector<unsigned char> id, const EVP_PKEY* key);
    static SoftHsmObject certificate(std::string label, std::vector<unsigned char> id,
                                     std::vector<unsigned char> der);
    // The key and the certificate of a credential under one label and id.
    static std::vector<SoftHsmObject> credential(const std::string& label, const std::vector<unsigned char>& id,
                                                 const SoftHsmCredential& credential);

    bool isKey = false;
    // The attributes to create, as (CKA_ type, value bytes) pairs; booleans
    // and numbers are added when loading.
    std::vector<std::pair<unsigned long, std::vector<unsigned char>>> attributes;
};

class SoftHsm {
public:
    static constexpr const char* kModulePath = "/usr/lib/softhsm/libsofthsm2.so";
    // True when the module and the tools are installed.
    static bool available();

    // Throws std::runtime_error when the directory cannot be made.
    SoftHsm();
    ~SoftHsm();
    SoftHsm(const SoftHsm&) = delete;
    SoftHsm& operator=(const SoftHsm&) = delete;

    const std::string& directory() const { return m_dir.path(); }

    // Initialises a new token in the free slot with the given user PIN and
    // returns the token's slot id. Throws std::runtime_error.
    unsigned long initToken(const std::string& label, const std::string& userPin,
                            const std::string& soPin = "12345678");

    // Creates the objects in the token in `slot`, logged in with `pin`, in
    // the given order, in one session. Load before this process loads the
    // module: a SoftHSM already loaded need not see objects made meanwhile.
    // Throws std::runtime_error.
    void load(unsigned long slot, const std::string& pin, const std::vector<SoftHsmObject>& objects);

    // The slot ids with a token, in the module's slot order, as pkcs11-tool
    // sees them. Throws std::runtime_error.
    std::vector<unsigned long> slotIds() const;

private:
    TempDir m_dir{"trel_softhsm"};
    bool m_hadConf = false;
    std::string m_oldConf;
};

}  // namespace trel_test

#endif
