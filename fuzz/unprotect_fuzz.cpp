// Feeds arbitrary bytes to idup_se_singlebuffer_unprotect, with an
// environment whose credential can verify and decrypt the seed messages.
// The first input byte chooses the form: even, the rest is a message; odd,
// the rest is a detached signature over a fixed content. Besides crashes,
// leaks and out-of-bounds reads, it checks what a successful call reports:
// one of the protection types the parse can find, an originator name that
// is one NUL-terminated text, and no data beside a detached signature. A
// message in BER must give what its rewriting into DER gives.
//
// The environment comes from $TREL_FUZZ_SEED_WORK (fuzz.kdb, password
// "fuzz-pass", one record labelled "fuzz" that signs and decrypts), which
// fuzz/unprotect_fuzz.seed.sh writes together with the seed messages; the
// protected messages of every type are added to the seeds at start-up.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnobject.h"
#include "support/tlv.h"
#include "trel_idup.h"

namespace {

// Kept for the life of the process (and reachable, for the leak checker).
gss_buffer_t g_container = nullptr;
gss_cred_id_t g_cred = GSS_C_NO_CREDENTIAL;
idup_env_t g_env = nullptr;
const char kContent[] = "fuzz content";

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "unprotect_fuzz: %s\n", what);
        std::abort();
    }
}

int answerUsage(OM_uint32 challenge, OM_uint32* answer) {
    *answer = TREL_USAGE_RESPONSE(challenge);
    return 0;
}

// Certificates the message carries are accepted without validation or
// validated, by a bit of their own bytes, so that both ways are fuzzed.
int acceptCert(gss_buffer_t certificate) {
    const unsigned char* bytes = static_cast<const unsigned char*>(certificate->value);
    return certificate->length != 0 && (bytes[certificate->length - 1] & 1) != 0;
}

void setUp() {
    const char* dir = std::getenv("TREL_FUZZ_SEED_WORK");
    check(dir != nullptr, "TREL_FUZZ_SEED_WORK is not set");
    std::string path = std::string(dir) + "/fuzz.kdb";
    std::string userName = path + "\nfuzz";
    OM_uint32 minor = 0;
    gss_buffer_desc dbName{path.size(), const_cast<char*>(path.c_str())};
    gss_buffer_desc password{9, const_cast<char*>("fuzz-pass")};
    int reserved = 0;
    check(trel_establish_creds(answerUsage, &dbName, &password, &reserved, &minor, &g_container) == GSS_S_COMPLETE,
          "trel_establish_creds");
    gss_buffer_desc nameText{userName.size(), const_cast<char*>(userName.c_str())};
    gss_name_t name = GSS_C_NO_NAME;
    check(gss_import_name(&minor, &nameText, GSS_C_NO_OID, &name) == GSS_S_COMPLETE, "gss_import_name");
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    gss_buffer_t usage = GSS_C_NO_BUFFER;
    OM_uint32 timeRec = 0;
    check(idup_acquire_cred_with_auth(name, g_container, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, nullptr, &minor, &g_cred,
                                      &mechs, &usage, &timeRec) == GSS_S_COMPLETE,
          "idup_acquire_cred_with_auth");
    gss_OID_set services = GSS_C_NO_OID_SET;
    gss_create_empty_oid_set(&minor, &services);
    gss_OID mech = nullptr, second = nullptr;
    check(idup_establish_env(g_cred, nullptr, nullptr, nullptr, GSS_C_NO_OID_SET, &minor, &g_env, &mech, &second,
                             &timeRec, services) == GSS_S_COMPLETE,
          "idup_establish_env");
    TRELSignerCertCallback callbacks{acceptCert, nullptr, nullptr, nullptr};
    check(qivtrel_set_signer_cert_callback(g_env, &callbacks) == 0, "qivtrel_set_signer_cert_callback");
    gss_release_oid_set(&minor, &services);
    gss_release_oid_set(&minor, &mechs);
    idup_release_buffer(&minor, &usage);
    gss_release_name(&minor, &name);
}

// Writes one seed: the form byte, then the DER.
void writeSeed(const std::string& path, unsigned char form, const gss_buffer_desc& der) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write a seed");
    std::fputc(form, f);
    std::fwrite(der.value, 1, der.length, f);
    std::fclose(f);
}

void writeSeed(const std::string& path, const trel_tlv::Bytes& message) {
    gss_buffer_desc der{message.size(), const_cast<unsigned char*>(message.data())};
    writeSeed(path, 0, der);
}

// The signature of `data` by the seed PKI's CA (SHA-256 with RSA).
trel_tlv::Bytes caSignature(const std::string& dir, const trel_tlv::Bytes& data) {
    FILE* f = std::fopen((dir + "/ca.key").c_str(), "r");
    check(f != nullptr, "cannot read ca.key");
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    check(key != nullptr, "ca.key does not decode");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    check(ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1,
          "CA signature");
    trel_tlv::Bytes signature(length + 1, 0);  // a BIT STRING's contents: no unused bits first
    check(EVP_DigestSign(ctx, signature.data() + 1, &length, data.data(), data.size()) == 1, "CA signature");
    signature.resize(length + 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return signature;
}

// A signed message whose certificate's CA signed a tbsCertificate with an
// extnValue in constructed form, as it stands and with the outer
// ContentInfo of indefinite length: the certificate is checked as its DER
// in both, so they give the same status.
void writeCertificateSeeds(const std::string& out, const std::string& dir) {
    std::ifstream in(dir + "/s-sha1", std::ios::binary);
    const trel_tlv::Bytes signedMessage{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    check(!signedMessage.empty(), "cannot read s-sha1");
    // acceptCert takes a certificate whose last byte is even without
    // validating it: the segments are chosen so that it is validated. Each
    // count of empty segments in front of the value makes another
    // tbsCertificate, and so another signature, whose last byte is even
    // about every other time (however short the value).
    trel_tlv::Node message;
    for (std::size_t empties = 0;; ++empties) {
        check(empties < 64, "no segmentation gets the certificate validated");
        message = trel_tlv::parse(signedMessage);
        trel_tlv::Node& certificate = trel_tlv::at(message, {1, 0, 3, 0});
        trel_tlv::Node& tbs = certificate[0];
        trel_tlv::Node& extnValue = tbs.child(0xa3)[0][0].children.back();
        trel_tlv::Node segments = trel_tlv::constructed(0x24);
        for (std::size_t i = 0; i < empties; ++i) segments.children.push_back(trel_tlv::primitive(0x04, {}));
        segments.children.push_back(trel_tlv::primitive(0x04, extnValue.value));
        extnValue = segments;
        certificate[2].value = caSignature(dir, tbs.encode());
        if ((certificate[2].value.back() & 1) != 0) break;
    }
    writeSeed(out + "/certificate-constructed-extension", message.encode());
    message.indefinite = true;
    writeSeed(out + "/certificate-constructed-extension-ber", message.encode());
}

// Seeds of every protection type, made by the library's own protection
// (the command writes no RFC 2315 nesting), into $TREL_FUZZ_SEED_OUT when
// it is set. libFuzzer reads its corpus after this runs.
void writeProtectedSeeds() {
    const char* out = std::getenv("TREL_FUZZ_SEED_OUT");
    if (out == nullptr) return;
    const char* dir = std::getenv("TREL_FUZZ_SEED_WORK");
    std::string userName = std::string(dir) + "/fuzz.kdb\nfuzz";
    OM_uint32 minor = 0;
    gss_buffer_desc nameText{userName.size(), const_cast<char*>(userName.c_str())};
    gss_name_t name = GSS_C_NO_NAME;
    check(gss_import_name(&minor, &nameText, GSS_C_NO_OID, &name) == GSS_S_COMPLETE, "gss_import_name");
    idup_target_info_t targets = idup_alloc_target_info(&minor);
    int index = 0;
    check(idup_add_name_set_member(targets->target_names, name, &minor, &index) == GSS_S_COMPLETE,
          "idup_add_name_set_member");
    const struct {
        int type;
        OM_uint32 signQop, encryptionQop;
    } seeds[] = {
        {1, 0x300, 0x1F00}, {1, 0x100, 0x1F00}, {2, 0xF00, 0x300}, {2, 0xF00, 0x600}, {3, 0x200, 0x700},
        {6, 0x300, 0x800},  {7, 0x300, 0x1F00}, {8, 0x300, 0x1F00}, {9, 0x300, 0x100}, {10, 0x300, 0x200},
        {11, 0x300, 0x1F00},
    };
    for (const auto& seed : seeds) {
        idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
        options->protection_type = seed.type;
        options->sign_qop = seed.signQop;
        options->encryption_qop = seed.encryptionQop;
        gss_buffer_desc input{sizeof kContent - 1, const_cast<char*>(kContent)};
        gss_buffer_desc message{0, nullptr}, detached{0, nullptr};
        const bool encrypts = seed.encryptionQop != 0x1F00;
        check(idup_se_singlebuffer_protect(g_env, options, encrypts ? targets : nullptr, &input, &minor, &message,
                                           &detached) == GSS_S_COMPLETE,
              "idup_se_singlebuffer_protect");
        std::string path = std::string(out) + "/protect-" + std::to_string(seed.type) + "-" +
                           std::to_string(seed.signQop) + "-" + std::to_string(seed.encryptionQop);
        if (detached.value != nullptr)
            writeSeed(path, 1, detached);
        else
            writeSeed(path, 0, message);
        gss_release_buffer(&minor, &message);
        gss_release_buffer(&minor, &detached);
        idup_se_release_protect_options(&minor, &options);
    }
    idup_release_target_info(&minor, &targets);
    gss_release_name(&minor, &name);
    writeCertificateSeeds(out, dir);
}

// What one unprotection reports.
struct Outcome {
    OM_uint32 major = 0, minor = 0;
    int type = -1;
    OM_uint32 signQop = 0, encryptionQop = 0;
    std::string originator, data;
    bool dataNull = true;
    struct tm time {};

    bool operator==(const Outcome& o) const {
        return major == o.major && minor == o.minor && type == o.type && signQop == o.signQop &&
               encryptionQop == o.encryptionQop && originator == o.originator && data == o.data &&
               dataNull == o.dataNull && time.tm_year == o.time.tm_year && time.tm_mon == o.time.tm_mon &&
               time.tm_mday == o.time.tm_mday && time.tm_hour == o.time.tm_hour && time.tm_min == o.time.tm_min &&
               time.tm_sec == o.time.tm_sec && time.tm_wday == o.time.tm_wday && time.tm_yday == o.time.tm_yday;
    }
};

// Unprotects `size` bytes (a message, or a detached signature over the fixed
// content) and checks what a call must hold whatever the input.
Outcome unprotect(bool detached, const unsigned char* bytes, size_t size) {
    // Copies of exactly the given length, so that a read past either one is caught.
    unsigned char* message = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    std::memcpy(message, bytes, size);
    unsigned char* content = static_cast<unsigned char*>(std::malloc(sizeof kContent - 1));
    std::memcpy(content, kContent, sizeof kContent - 1);

    gss_buffer_desc messageBuffer{size, message};
    gss_buffer_desc contentBuffer{sizeof kContent - 1, content};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    check(info != nullptr, "idup_se_alloc_pidu_information");
    Outcome o;
    o.major = detached ? idup_se_singlebuffer_unprotect(g_env, &contentBuffer, &messageBuffer, &o.minor, &out, info)
                       : idup_se_singlebuffer_unprotect(g_env, &messageBuffer, nullptr, &o.minor, &out, info);
    if (o.major == GSS_S_COMPLETE) {
        int type = info->protect_options->protection_type;
        check(detached ? type == 7 : (type == 1 || type == 2 || type == 3 || type == 6), "protection type");
        check(o.minor == 0 || o.minor == 34, "minor status with GSS_S_COMPLETE");
        gss_buffer_t originator = info->originator_name;
        if (type != 2) {
            check(originator->value != nullptr && originator->length != 0, "no originator");
            const char* text = static_cast<const char*>(originator->value);
            check(text[originator->length - 1] == '\0' && std::strlen(text) == originator->length - 1,
                  "originator is not one NUL-terminated text");
            o.originator = text;
        }
        check(!detached || out.value == nullptr, "data beside a detached signature");
        o.type = type;
        o.signQop = info->protect_options->sign_qop;
        o.encryptionQop = info->protect_options->encryption_qop;
        o.time = info->protection_time;
    } else {
        check(o.major == GSS_S_FAILURE && o.minor != 0, "failure without a status");
        check(out.value == nullptr, "data after a failure");
    }
    o.dataNull = out.value == nullptr;
    if (out.value != nullptr) o.data.assign(static_cast<const char*>(out.value), out.length);
    check(std::memcmp(content, kContent, sizeof kContent - 1) == 0, "the content was changed");
    check(std::memcmp(message, bytes, size) == 0, "the message was changed");
    gss_release_buffer(&minor, &out);
    idup_se_release_pidu_information(&minor, &info);
    std::free(message);
    std::free(content);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    writeProtectedSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool detached = (data[0] & 1) != 0;
    const Outcome outcome = unprotect(detached, data + 1, size - 1);
    // A message in BER and its rewriting into DER are the same message: they
    // give the same status and the same outputs.
    QIVASNBuffer rewritten;
    bool changed = false;
    if (qivber::toDER(QIVASNCBuffer(data + 1, size - 1), rewritten, changed) ==
            QIVASN_OK &&
        changed) {
        const Outcome der = unprotect(detached, rewritten.data(), rewritten.length());
        if (!(der == outcome))
            std::fprintf(stderr, "BER: major %u minor %u type %d; DER: major %u minor %u type %d\n", outcome.major,
                         outcome.minor, outcome.type, der.major, der.minor, der.type);
        check(der == outcome, "BER and its DER differ");
    }
    return 0;
}
