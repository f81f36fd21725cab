#include "support/cmsgen.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <stdexcept>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace trel_cms {

namespace {

// Makes a deleter without state from an OpenSSL free function. The function is a template
// argument, so the unique_ptr needs no pointer to it at run time.
template <typename T, void (*F)(T*)>
struct Free {
    void operator()(T* p) const { F(p); }
};

// One scratch directory per test process, removed at exit.
const std::string& scratch() {
    static const trel_test::TempDir dir("trel_cms");
    return dir.path();
}

// A new file name stem in the scratch directory.
std::string scratchBase() {
    // The process id separates parallel test programs and the counter separates calls within one,
    // for example m812_1 and then m812_2.
    static int counter = 0;
    return scratch() + "/m" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open also leaves the stream in a bad state, so this one check covers both opening
    // and writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces each {name} with the quoted path of that fixture, so "-inkey {signer.key}" becomes
// -inkey '<path>'. A brace that is never closed is copied as it stands.
std::string expand(const std::string& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::size_t close = args[i] == '{' ? args.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += args[i];
            continue;
        }
        out += "'" + trel_fixtures::path(args.substr(i + 1, close - i - 1)) + "'";
        // The loop's own increment then steps past the closing brace.
        i = close;
    }
    return out;
}

std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>> loadKey(const std::string& name) {
    // BIO_free_all fits the deleter because it returns void; BIO_free returns an int and would not
    // match the template parameter.
    std::unique_ptr<BIO, Free<BIO, BIO_free_all>> bio(BIO_new_file(trel_fixtures::path(name).c_str(), "r"));
    if (!bio) throw std::runtime_error("cannot open " + name);
    std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) throw std::runtime_error("cannot read key " + name);
    return key;
}

}  // namespace

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Error output goes to a file that is read only on failure, to become part of the exception text.
// The file is removed before throwing, so it is gone in either case.
void shell(const std::string& command) {
    const std::string err = scratchBase() + ".err";
    const std::string line = expand(command) + " 2>'" + err + "'";
    int rc = std::system(line.c_str());
    Bytes message = rc != 0 ? readFile(err) : Bytes();
    std::remove(err.c_str());
    if (rc != 0) throw std::runtime_error("`" + line + "` failed: " + std::string(message.begin(), message.end()));
}

// The line becomes: command, input option and file, output option and file, then trailing.
// Trailing exists for arguments that must follow all options, such as recipient certificates.
Bytes run(const std::string& command, const Bytes& input, const std::string& inOption, const std::string& outOption,
          const std::string& trailing) {
    const std::string base = scratchBase();
    writeFile(base + ".in", input);
    shell(command + " " + inOption + " '" + base + ".in' " + outOption + " '" + base + ".out' " + trailing);
    Bytes out = readFile(base + ".out");
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    return out;
}

Bytes cms(const std::string& args, const Bytes& input, const std::string& trailing) {
    // -binary keeps the tool from converting line ends in the content. The legacy provider
    // supplies old ciphers and digests; default has to be named as well, because loading any
    // provider explicitly stops OpenSSL from loading it by itself.
    return run("openssl cms " + args + " -binary -outform DER -provider legacy -provider default", input, "-in", "-out",
               trailing);
}

Bytes sign(const Bytes& content, const std::string& md, const std::string& extra) {
    // -nodetach puts the content inside the message. The tool leaves it out by default, which is
    // all that signDetached() does differently.
    return cms("-sign -nodetach -md " + md + " -signer {signer.pem} -inkey {signer.key} " + extra, content);
}

Bytes signDetached(const Bytes& content, const std::string& md, const std::string& extra) {
    return cms("-sign -md " + md + " -signer {signer.pem} -inkey {signer.key} " + extra, content);
}

Bytes encrypt(const Bytes& content, const std::string& cipher, const std::vector<std::string>& recipients,
              const std::string& extra) {
    std::string certs;
    // Each recipient r adds " {r.pem}", which shell() later turns into a path. The tool takes
    // these certificates as plain arguments after the options.
    for (const std::string& r : recipients) certs += " {" + r + ".pem}";
    return cms("-encrypt -" + cipher + " " + extra, content, certs);
}

Bytes rsaEncrypt(const std::string& cert, const Bytes& data) {
    // PKCS #1 padding takes at least 11 bytes, so data must be that much shorter than the key's
    // modulus.
    return run("openssl pkeyutl -encrypt -certin -inkey {" + cert + "} -pkeyopt rsa_padding_mode:pkcs1", data);
}

// The data is hashed here with md, so callers pass the message itself and not its digest. The
// first EVP_DigestSign call, without a buffer, only reports the largest possible size; the second
// one signs.
Bytes rsaSign(const std::string& keyName, const std::string& md, const Bytes& data) {
    auto key = loadKey(keyName);
    std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, md.c_str(), nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        throw std::runtime_error("rsaSign failed");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        throw std::runtime_error("rsaSign failed");
    // The second call sets length to the bytes really written, which may be fewer than the size
    // first reported.
    signature.resize(length);
    return signature;
}

Bytes digest(const std::string& md, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    std::unique_ptr<EVP_MD, Free<EVP_MD, EVP_MD_free>> type(EVP_MD_fetch(nullptr, md.c_str(), nullptr));
    if (!type || EVP_Digest(data.data(), data.size(), out, &length, type.get(), nullptr) != 1)
        throw std::runtime_error("digest failed");
    return Bytes(out, out + length);
}

// ContentInfo is an OID followed by a [0] wrapper: child 1 is the wrapper and its child 0 the
// SignedData. The reference points into the caller's tree and lives only as long as that node
// does.
trel_tlv::Node& signedData(trel_tlv::Node& contentInfo) { return trel_tlv::at(contentInfo, {1, 0}); }

trel_tlv::Node& firstSignerInfo(trel_tlv::Node& contentInfo) {
    trel_tlv::Node& sd = signedData(contentInfo);
    // The signer infos are the last field. Certificates and CRLs before them are optional, so a
    // fixed index would not do. At least one signer must be present.
    return sd.children.back()[0];
}

// Call this after the last change to the signed attributes. They are stored under the tag a0 but
// signed as a SET, tag 31, so the tag is changed on a copy and the tree keeps a0. The signature
// must be the last child, which means a signer without unsigned attributes.
void resign(trel_tlv::Node& signerInfo, const std::string& key, const std::string& md) {
    trel_tlv::Node attributes = signerInfo.child(0xa0);
    attributes.tag = 0x31;
    Bytes signature = rsaSign(key, md, attributes.encode());
    signerInfo.children.back().value = signature;
}

trel_tlv::Node& envelopedData(trel_tlv::Node& contentInfo) { return trel_tlv::at(contentInfo, {1, 0}); }

namespace oid {
// These are the OID contents without tag and length, so they compare directly with a node's value.
// 2a is 1.2 (40 * 1 + 2), 86 48 is 840 and 86 f7 0d is 113549.
const Bytes kData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
const Bytes kSignedData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};
const Bytes kEnvelopedData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03};
const Bytes kEncryptedData{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x06};
const Bytes kContentType{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x03};
const Bytes kMessageDigest{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x04};
const Bytes kSigningTime{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x05};
const Bytes kMd5WithRsa{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x04};
const Bytes kSha1WithRsa{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05};
const Bytes kDsaWithSha1{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x03};
}  // namespace oid

Bytes edited(const Bytes& der, const std::function<void(trel_tlv::Node&)>& edit) {
    trel_tlv::Node tree = trel_tlv::parse(der);
    edit(tree);
    return tree.encode();
}

trel_tlv::Node& attribute(trel_tlv::Node& signerInfo, const Bytes& type) {
    for (trel_tlv::Node& a : signerInfo.child(0xa0).children)
        if (a[0].value == type) return a;
    throw std::runtime_error("no such attribute");
}

Bytes encryptThenSign(const Bytes& enveloped, const std::string& md) {
    trel_tlv::Node env = trel_tlv::parse(enveloped);
    trel_tlv::Node tree = trel_tlv::parse(sign(bytes("placeholder"), md));
    trel_tlv::Node& encap = signedData(tree)[2];
    encap[0].value = oid::kEnvelopedData;
    encap.children.at(1) = trel_tlv::constructed(0xa0, {envelopedData(env)});
    trel_tlv::Node& si = firstSignerInfo(tree);
    for (trel_tlv::Node& attribute : si.child(0xa0).children)
        if (attribute[0].value == oid::kMessageDigest)
            attribute[1][0].value = digest(md, envelopedData(env).contents());
        else if (attribute[0].value == oid::kContentType)
            attribute[1][0].value = oid::kEnvelopedData;
    resign(si, "signer.key", md);
    return tree.encode();
}

Bytes signThenEncrypt(const Bytes& signedMessage, const std::string& cipher, const std::string& recipient) {
    trel_tlv::Node sig = trel_tlv::parse(signedMessage);
    // What gets encrypted is the inside of the SignedData without its outer tag and length, again
    // as in PKCS #7.
    trel_tlv::Node tree = trel_tlv::parse(encrypt(signedData(sig).contents(), cipher, {recipient}));
    // The tool labelled the content as plain data. The label sits beside the ciphertext, not in
    // it, so it can be changed without encrypting again.
    envelopedData(tree).children.back()[0].value = oid::kSignedData;
    return tree.encode();
}

}  // namespace trel_cms
