// Certificates and keys made at test time with OpenSSL, as DER.
#ifndef TREL_TESTS_SUPPORT_TESTCERT_H
#define TREL_TESTS_SUPPORT_TESTCERT_H

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testcert {

using Bytes = std::vector<unsigned char>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Holds null when OpenSSL fails to generate the key; nothing here checks for that.
inline Key rsaKey(int bits = 1024) {
    return Key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
}

struct Options {
    // Name entries, most significant first, as (field, UTF-8 value); a field
    // starting with '+' joins the previous RDN.
    std::vector<std::pair<std::string, std::string>> subject{{"C", "DE"}, {"O", "Example Org"}, {"CN", "Alice"}};
    std::vector<std::pair<std::string, std::string>> issuer{{"CN", "Test CA"}};
    // 4660 is 0x1234, so the DER INTEGER has the contents 12 34.
    long serial = 4660;
    long notBefore = 1700000000;  // seconds since the epoch
    long notAfter = 1900000000;
    // KeyUsage values ("digitalSignature,keyEncipherment"); empty: none.
    std::vector<std::string> keyUsages;
};

// The caller owns the returned name. The location -1 appends at the end, and the last argument
// picks the RDN: 0 opens a new one, -1 joins the previous one. So {"CN","A"},{"+OU","B"} gives one
// RDN with two attributes.
inline X509_NAME* makeName(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* n = X509_NAME_new();
    for (const auto& e : entries) {
        bool join = !e.first.empty() && e.first[0] == '+';
        std::string field = join ? e.first.substr(1) : e.first;
        X509_NAME_add_entry_by_txt(n, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(e.second.data()),
                                   static_cast<int>(e.second.size()), -1, join ? -1 : 0);
    }
    return n;
}

// Signs with the subject's own key whatever the issuer name says, so by default the issuer reads
// "Test CA" while the signature verifies with the certificate's own public key.
inline Bytes certificate(EVP_PKEY* key, const Options& o = Options()) {
    Cert c(X509_new(), X509_free);
    // The encoded value 2 means X.509 v3, the version that permits extensions.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), o.serial);
    X509_NAME* s = makeName(o.subject);
    X509_NAME* i = makeName(o.issuer);
    // The setters copy the names, which is why both originals are freed below.
    X509_set_subject_name(c.get(), s);
    X509_set_issuer_name(c.get(), i);
    X509_NAME_free(s);
    X509_NAME_free(i);
    ASN1_TIME_set(X509_getm_notBefore(c.get()), o.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(c.get()), o.notAfter);
    X509_set_pubkey(c.get(), key);
    for (const std::string& ku : o.keyUsages) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, ku.c_str());
        X509_add_ext(c.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(c.get(), key, EVP_sha256());
    unsigned char* der = nullptr;
    // With a null pointer i2d_X509 allocates the buffer itself. An error gives n <= 0 and an empty
    // result.
    int n = i2d_X509(c.get(), &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

}  // namespace testcert

#endif
