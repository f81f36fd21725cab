/*
 * Opens the library's session and loads the matching OpenSSL keys from the fixture directory, and
 * rewrites DER messages into the segmented framing of a streaming writer. The TrelSession
 * constructor builds container, credential, environment and recipient list in that order, each
 * step needing the one before; protect and unprotect then work on that environment, and the
 * destructor undoes the steps in reverse. OpenSSLKeys fills its fields in one pass. Both
 * constructors report failure by a flag left false, not by an exception, so callers check it
 * first. streamed runs on a small recursive TLV reader and writer.
 */
#include "bench_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/fixtures.h"

namespace trel_bench {

namespace {

// Handed to trel_establish_creds as its callback; the answer is computed from the challenge alone,
// so no state is kept.
int answerUsage(OM_uint32 challenge, OM_uint32* response) {
    *response = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

// The buffer borrows the string's bytes, without the final NUL, for the length of the call.
// Failure gives GSS_C_NO_NAME; otherwise the caller must release the name.
gss_name_t importName(const std::string& text) {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.c_str())};
    gss_name_t name = GSS_C_NO_NAME;
    if (gss_import_name(&minor, &buffer, GSS_C_NO_OID, &name) != GSS_S_COMPLETE) return GSS_C_NO_NAME;
    return name;
}

bool detachedType(int type) { return type == TREL_PROT_SIGN_DETACHED || type == TREL_PROT_SIGN_DETACHED_NO_CERT; }

// Null when the file is absent or holds no readable key; otherwise the caller owns the key. With
// no passphrase callback given, OpenSSL would prompt on the terminal for an encrypted key, so the
// fixtures' keys have to be unencrypted for an unattended run.
EVP_PKEY* readKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

// Reads the next certificate from the current position, so repeated calls walk through a bundle
// until null comes back.
X509* readCert(FILE* f) { return PEM_read_X509(f, nullptr, nullptr, nullptr); }

X509* readCert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    X509* cert = readCert(f);
    std::fclose(f);
    return cert;
}

}  // namespace

// Any failed step returns early with m_ok still false; what was made until then stays in the
// members for the destructor.
TrelSession::TrelSession() {
    const std::string path = trel_fixtures::path("main.kdb");
    OM_uint32 minor = 0, timeRec = 0;
    gss_buffer_desc database{path.size(), const_cast<char*>(path.c_str())};
    // The length leaves out the terminating NUL, which needs kMainPassword to be an array, not a
    // pointer.
    gss_buffer_desc password{sizeof trel_fixtures::kMainPassword - 1, const_cast<char*>(trel_fixtures::kMainPassword)};
    int reserved = 0;
    if (trel_establish_creds(answerUsage, &database, &password, &reserved, &minor, &m_container) != GSS_S_COMPLETE)
        return;
    // Sign with "signer", decrypt what is sent to "dataenc".
    gss_name_t me = importName(path + "\nsigner\ndataenc");
    if (me == GSS_C_NO_NAME) return;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    gss_buffer_t granted = GSS_C_NO_BUFFER;
    OM_uint32 major = idup_acquire_cred_with_auth(me, m_container, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                                  GSS_C_NO_BUFFER, &minor, &m_cred, &mechs, &granted, &timeRec);
    gss_release_name(&minor, &me);
    // The mechanism set and the granted buffer are not used here and are released before the
    // status is looked at, so the failure path frees them too. These calls overwrite minor, but
    // major was saved.
    if (mechs != GSS_C_NO_OID_SET) gss_release_oid_set(&minor, &mechs);
    if (granted != GSS_C_NO_BUFFER) idup_release_buffer(&minor, &granted);
    if (major != GSS_S_COMPLETE) return;

    gss_OID_set services = GSS_C_NO_OID_SET;
    if (gss_create_empty_oid_set(&minor, &services) != GSS_S_COMPLETE) return;
    gss_OID mech = GSS_C_NO_OID, second = GSS_C_NO_OID;
    major = idup_establish_env(m_cred, nullptr, nullptr, nullptr, GSS_C_NO_OID_SET, &minor, &m_env, &mech, &second,
                               &timeRec, services);
    gss_release_oid_set(&minor, &services);
    if (major != GSS_S_COMPLETE) return;

    // The recipient list is built once and reused by protect for each message that is encrypted.
    m_targets = idup_alloc_target_info(&minor);
    gss_name_t recipient = importName(path + "\ndataenc");
    if (m_targets == nullptr || recipient == GSS_C_NO_NAME) return;
    int index = 0;
    major = idup_add_name_set_member(m_targets->target_names, recipient, &minor, &index);
    gss_release_name(&minor, &recipient);
    m_ok = major == GSS_S_COMPLETE;
}

// Goes from the last thing made to the first, since the environment was built on the credential
// and the credential on the container. The tests are needed because the constructor can stop after
// any step.
TrelSession::~TrelSession() {
    OM_uint32 minor = 0;
    if (m_targets != nullptr) idup_release_target_info(&minor, &m_targets);
    if (m_env != nullptr) idup_abolish_env(&m_env, &minor);
    if (m_cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &m_cred);
    if (m_container != GSS_C_NO_BUFFER) trel_abolish_creds(&m_container, &minor);
}

OM_uint32 TrelSession::protect(int type, OM_uint32 signQop, OM_uint32 encryptionQop,
                               const std::vector<unsigned char>& input, gss_buffer_desc& out) const {
    idup_protect_options_desc options{type, signQop, encryptionQop, nullptr};
    gss_buffer_desc in{input.size(), const_cast<unsigned char*>(input.data())};
    // Gives the caller a defined, empty buffer whatever the call below returns.
    out = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    // The library has separate output parameters for a message and for a detached signature;
    // exactly one is passed and the other is null. The recipient list likewise goes in only when
    // something is to be encrypted.
    const bool detached = detachedType(type);
    return idup_se_singlebuffer_protect(m_env, &options, encryptionQop != kEncryptNone ? m_targets : nullptr, &in,
                                        &minor, detached ? nullptr : &out, detached ? &out : nullptr);
}

OM_uint32 TrelSession::unprotect(const std::vector<unsigned char>& message, const std::vector<unsigned char>* content,
                                 gss_buffer_desc& out, OM_uint32* minorOut) const {
    OM_uint32 minor = 0;
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    if (info == nullptr) return GSS_S_FAILURE;
    gss_buffer_desc msg{message.size(), const_cast<unsigned char*>(message.data())};
    out = GSS_C_EMPTY_BUFFER;
    OM_uint32 major;
    // With detached content the content takes the first input place and the signature the second;
    // without it the message itself comes first and the second is null.
    if (content != nullptr) {
        gss_buffer_desc data{content->size(), const_cast<unsigned char*>(content->data())};
        major = idup_se_singlebuffer_unprotect(m_env, &data, &msg, &minor, &out, info);
    } else {
        major = idup_se_singlebuffer_unprotect(m_env, &msg, nullptr, &minor, &out, info);
    }
    // Must be copied before the release below, which writes its own status into minor.
    if (minorOut != nullptr) *minorOut = minor;
    idup_se_release_pidu_information(&minor, &info);
    return major;
}

OpenSSLKeys::OpenSSLKeys() {
    const std::string dir = trel_fixtures::dir();
    signerKey.reset(readKey(dir + "/signer.key"));
    recipientKey.reset(readKey(dir + "/dataenc.key"));
    signer.reset(readCert(dir + "/signer.pem"));
    recipient.reset(readCert(dir + "/dataenc.pem"));
    chain.reset(sk_X509_new_null());
    store = X509_STORE_new();
    if (!signerKey || !recipientKey || !signer || !recipient || !chain || store == nullptr) return;
    FILE* f = std::fopen((dir + "/chain.pem").c_str(), "r");
    if (f == nullptr) return;
    // The store takes its own reference to the certificate, while the push hands ours to the
    // chain. If either call fails the chain does not have it, so ours is freed here. The chain
    // must end up with two certificates for ok to become true.
    while (X509* cert = readCert(f)) {
        if (X509_STORE_add_cert(store, cert) != 1 || sk_X509_push(chain.get(), cert) == 0) {
            X509_free(cert);
            break;
        }
    }
    std::fclose(f);
    ERR_clear_error();  // the end of the file
    // The signer certificate carries no extended key usage: check it as the
    // library does, by the chain alone.
    ok = sk_X509_num(chain.get()) == 2 && X509_STORE_set_purpose(store, X509_PURPOSE_ANY) == 1;
}

// The store is a raw pointer, unlike the other fields; X509_STORE_free accepts null.
OpenSSLKeys::~OpenSSLKeys() { X509_STORE_free(store); }

namespace {

struct Tlv {
    unsigned char tag;
    std::size_t head, length;
};

// Reads one tag and length within n bytes; tags of more than one byte are refused. For 30 82 01 0A
// the count is 2, length becomes 0x010A = 266 and head 4. A count of 0 is the indefinite form,
// which DER does not have.
bool parseTlv(const unsigned char* p, std::size_t n, Tlv& t) {
    if (n < 2 || (p[0] & 0x1f) == 0x1f) return false;
    t.tag = p[0];
    t.head = 2;
    t.length = p[1];
    if (p[1] & 0x80) {
        const std::size_t count = p[1] & 0x7f;
        if (count == 0 || count > sizeof(std::size_t) || n < 2 + count) return false;
        t.length = 0;
        for (std::size_t i = 0; i < count; ++i) t.length = (t.length << 8) | p[2 + i];
        t.head += count;
    }
    // Compared by subtraction because head + length could wrap; head is at most n after the checks
    // above.
    return t.length <= n - t.head;
}

void appendHeader(std::vector<unsigned char>& out, unsigned char tag, std::size_t length) {
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char bytes[sizeof(std::size_t)];
    std::size_t count = 0;
    // Collects the length's bytes from the lowest up, and the loop at the end writes them in
    // reverse: 4096 gives 00, 10 and comes out as 82 10 00.
    for (std::size_t l = length; l != 0; l >>= 8) bytes[count++] = static_cast<unsigned char>(l);
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count != 0) out.push_back(bytes[--count]);
}

// Whether the encodings in [p, p + n) hold a string longer than `segment`.
bool holdsLargeString(const unsigned char* p, std::size_t n, std::size_t segment) {
    Tlv t;
    for (std::size_t at = 0; at < n; at += t.head + t.length) {
        if (!parseTlv(p + at, n - at, t)) return false;
        // Bit 0x20 marks a constructed encoding, which is searched inside; a primitive one counts
        // when its own contents exceed the segment.
        if (t.tag & 0x20 ? holdsLargeString(p + at + t.head, t.length, segment) : t.length > segment) return true;
    }
    return false;
}

// Copies a run of encodings to out, and recurses into those that hold a long string. The outer
// length must turn indefinite along with the inner one, since the added headers make the old
// length wrong; 00 00 then closes each level.
bool reframe(const unsigned char* p, std::size_t n, std::size_t segment, std::vector<unsigned char>& out) {
    Tlv t;
    for (std::size_t at = 0; at < n; at += t.head + t.length) {
        if (!parseTlv(p + at, n - at, t)) return false;
        const unsigned char* contents = p + at + t.head;
        if ((t.tag & 0x20) && holdsLargeString(contents, t.length, segment)) {
            out.push_back(t.tag);
            out.push_back(0x80);
            if (!reframe(contents, t.length, segment, out)) return false;
            out.insert(out.end(), {0x00, 0x00});
        } else if (!(t.tag & 0x20) && t.length > segment) {
            out.push_back(static_cast<unsigned char>(t.tag | 0x20));
            out.push_back(0x80);
            // With 4096-byte segments a 10000-byte string becomes pieces of 4096, 4096 and 1808
            // bytes. A string of exactly 4096 bytes does not get here and is copied unchanged.
            for (std::size_t from = 0; from < t.length; from += segment) {
                const std::size_t piece = std::min(segment, t.length - from);
                appendHeader(out, 0x04, piece);
                out.insert(out.end(), contents + from, contents + from + piece);
            }
            out.insert(out.end(), {0x00, 0x00});
        } else {
            out.insert(out.end(), p + at, contents + t.length);
        }
    }
    return true;
}

}  // namespace

std::vector<unsigned char> streamed(const std::vector<unsigned char>& der, std::size_t segment) {
    std::vector<unsigned char> out;
    // Segments of 4096 bytes cost a four-byte header each, 04 82 10 00, and 64 bytes leave room
    // for the outer framing. The segment must not be zero: it divides here and is the step of the
    // loop in reframe.
    out.reserve(der.size() + der.size() / segment * 4 + 64);
    if (!reframe(der.data(), der.size(), segment, out)) out.clear();
    return out;
}

// Copies before releasing, as the vector cannot adopt the library's memory. An empty buffer gives
// an empty vector.
std::vector<unsigned char> takeBuffer(gss_buffer_desc& buffer) {
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer.value);
    std::vector<unsigned char> copy(bytes, bytes + buffer.length);
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer);
    return copy;
}

}  // namespace trel_bench
