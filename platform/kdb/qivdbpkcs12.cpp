#include "platform/kdb/qivdbpkcs12.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/kdb/qivdberror.h"
#include "platform/sys/qivexception.h"

namespace qivdb {

namespace {

using qivkry::OsslPtr;
using qivkry::X509Ptr;
using P12Ptr = OsslPtr<PKCS12, PKCS12_free>;
void freeSafes(STACK_OF(PKCS7)* safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void freeBags(STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
void freeText(char* text) { OPENSSL_free(text); }
void freeBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using SafesPtr = OsslPtr<STACK_OF(PKCS7), freeSafes>;
using BagsPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags>;
using TextPtr = OsslPtr<char, freeText>;
// An encoding from i2d, freed even when copying it throws.
using BytesPtr = OsslPtr<unsigned char, freeBytes>;

// The password as OpenSSL takes it: NUL-terminated, wiped when done.
class Password {
public:
    explicit Password(const QIVASNCBuffer& view) : m_bytes(view.length() + 1, '\0') {
        for (std::size_t i = 0; i < view.length(); ++i) m_bytes[i] = static_cast<char>(view.data()[i]);
    }
    ~Password() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    const char* text() const { return m_bytes.data(); }
    int length() const { return static_cast<int>(m_bytes.size() - 1); }

private:
    std::vector<char> m_bytes;
};

// The bag's localKeyID; empty when it has none.
QIVBuffer localKeyId(const PKCS12_SAFEBAG* bag) {
    QIVBuffer id;
    const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (attr != nullptr && attr->type == V_ASN1_OCTET_STRING)
        id.assign(static_cast<std::size_t>(ASN1_STRING_length(attr->value.octet_string)),
                  ASN1_STRING_get0_data(attr->value.octet_string));
    return id;
}

struct KeyBag {
    QIVBuffer localKeyId;
    QIVBuffer encryptedKey;
};

// One certificate bag as a record (its key is joined later). OpenSSL gives
// no view of the bag's raw octets, so the certificate is decoded and encoded
// again; for a DER certificate that gives the same bytes.
RecordData certificateRecord(PKCS12_SAFEBAG* bag) {
    X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
    unsigned char* der = nullptr;
    const int length = cert == nullptr ? -1 : i2d_X509(cert.get(), &der);
    const BytesPtr encoding(der);
    if (length <= 0) QIVKRY_THROW(QIVDB_E_FORMAT, "certificate bag does not decode");
    RecordData record;
    record.certificate.assign(static_cast<std::size_t>(length), der);
    TextPtr name(PKCS12_get_friendlyname(bag));
    if (name != nullptr) record.label = name.get();
    return record;
}

KeyBag shroudedKey(const PKCS12_SAFEBAG* bag, QIVBuffer id) {
    KeyBag key;
    key.localKeyId = std::move(id);
    const X509_SIG* epki = PKCS12_SAFEBAG_get0_pkcs8(bag);
    unsigned char* der = nullptr;
    const int length = epki == nullptr ? -1 : i2d_X509_SIG(epki, &der);
    const BytesPtr encoding(der);
    if (length <= 0) QIVKRY_THROW(QIVDB_E_FORMAT, "shrouded key bag does not encode");
    key.encryptedKey.assign(static_cast<std::size_t>(length), der);
    return key;
}

// The bags of one authenticated safe: plain data, or data encrypted with
// the password. Public-key privacy mode (enveloped data) is not offered.
BagsPtr openSafe(PKCS7* safe, const Password& password) {
    switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data: {
        BagsPtr bags(PKCS12_unpack_p7data(safe));
        if (bags == nullptr) QIVKRY_THROW(QIVDB_E_FORMAT, "safe does not decode");
        return bags;
    }
    case NID_pkcs7_encrypted: {
        BagsPtr bags(PKCS12_unpack_p7encdata(safe, password.text(), password.length()));
        if (bags == nullptr) QIVKRY_THROW(QIVDB_E_DECRYPT, "encrypted safe cannot be opened");
        return bags;
    }
    default:
        QIVKRY_THROW(QIVDB_E_FORMAT, "safe of an unsupported kind");
    }
}

}  // namespace

QIVBuffer readFile(const char* path) {
    if (path == nullptr || *path == '\0') QIVKRY_THROW(QIVDB_E_OPEN, "no key database name");
    // Opening a FIFO for reading would wait for a writer: open without
    // waiting, and let the check below refuse whatever is not a file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) QIVKRY_THROW(QIVDB_E_OPEN, "key database cannot be opened");
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) QIVKRY_THROW(QIVDB_E_OPEN, "key database is not a file");
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxFileSize)
        QIVKRY_THROW(QIVDB_E_OPEN, "key database is too large");
    QIVBuffer bytes;
    bytes.assign(static_cast<std::size_t>(st.st_size), nullptr);
    std::size_t done = 0;
    while (done < bytes.getLength()) {
        const ssize_t n = ::read(fd, bytes.getValue() + done, bytes.getLength() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) QIVKRY_THROW(QIVDB_E_OPEN, "key database cannot be read");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::vector<RecordData> parsePKCS12(const QIVBuffer& file, const QIVASNCBuffer& passwordView) {
    ERR_clear_error();
    // Decoding into an object made in our context makes the MAC check and
    // the safe decryption fetch their algorithms there.
    const QIVKRYSoftwareContext& context = QIVKRYSoftwareContext::standardRef();
    P12Ptr p12(PKCS12_init_ex(NID_pkcs7_data, context.libctx(), context.propq()));
    if (p12 == nullptr) throw std::bad_alloc();
    const unsigned char* der = file.getValue();
    const unsigned char* p = der;
    PKCS12* target = p12.get();
    if (der == nullptr || d2i_PKCS12(&target, &p, static_cast<long>(file.getLength())) == nullptr) {
        if (target == nullptr) p12.release();  // a failed d2i frees the object it was given
        QIVKRY_THROW(QIVDB_E_FORMAT, "key database is not a PKCS#12 file");
    }
    if (p != der + file.getLength()) QIVKRY_THROW(QIVDB_E_FORMAT, "key database has trailing bytes");

    if (!PKCS12_mac_present(p12.get())) QIVKRY_THROW(QIVDB_E_NO_MAC, "key database carries no MAC");
    const Password password(passwordView);
    if (PKCS12_verify_mac(p12.get(), password.text(), password.length()) != 1)
        QIVKRY_THROW(QIVDB_E_MAC, "key database MAC does not verify");

    SafesPtr safes(PKCS12_unpack_authsafes(p12.get()));
    if (safes == nullptr) QIVKRY_THROW(QIVDB_E_FORMAT, "authenticated safes do not decode");

    std::vector<RecordData> records;
    std::vector<QIVBuffer> recordKeyIds;  // parallel to records
    std::vector<KeyBag> keys;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        BagsPtr bags = openSafe(sk_PKCS7_value(safes.get(), i), password);
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            const int kind = PKCS12_SAFEBAG_get_nid(bag);
            if (kind == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                records.push_back(certificateRecord(bag));
                recordKeyIds.push_back(localKeyId(bag));
            } else if (kind == NID_pkcs8ShroudedKeyBag) {
                QIVBuffer id = localKeyId(bag);
                if (id.getLength() != 0) keys.push_back(shroudedKey(bag, std::move(id)));
            }
            // Plain key bags, CRL and secret bags and nested safes carry no
            // record of their own and are passed over.
        }
    }
    // Join each certificate to the first key bag with its localKeyID.
    // Certificates and keys may sit in either order and in different safes.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (recordKeyIds[i].getLength() == 0) continue;
        for (const KeyBag& key : keys) {
            if (key.localKeyId == recordKeyIds[i]) {
                records[i].encryptedKey = key.encryptedKey;
                records[i].hasKey = true;
                break;
            }
        }
    }
    ERR_clear_error();
    return records;
}

}  // namespace qivdb
