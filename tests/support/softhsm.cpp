/*
 * Sets up a private SoftHSM token store for tests and fills it with RSA keys and certificates. The
 * constructor writes a configuration and points SOFTHSM2_CONF at it; the tools run here and the
 * forked child of load() inherit that variable, so the SoftHsm object must be alive while they
 * run. initToken() comes first, since it yields the slot id that load() needs. Objects are carried
 * as lists of PKCS#11 attributes, which load() completes with the class and usage attributes.
 * Failures are thrown as std::runtime_error.
 */
#include "softhsm.h"

#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/testcert.h"

namespace trel_test {

namespace {

// Single-quoted for the shell.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the command's output with its error output merged in, so that the exception thrown on a
// non-zero exit can show both.
std::string run(const std::string& command) {
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::string output;
    char chunk[512];
    // Reads to end of file before pclose(), so the command is never left blocked on a full pipe.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command + "\n" + output);
    return output;
}

void fail(const char* what) { throw std::runtime_error(std::string("OpenSSL: ") + what); }

std::string moduleArg() { return std::string("--module ") + SoftHsm::kModulePath; }

}  // namespace

// The certificate is self-issued: subject and issuer are the same name, and the key pair made here
// is the one passed to testcert::certificate().
SoftHsmCredential makeSoftHsmCredential(const std::string& commonName, int bits) {
    SoftHsmCredential out;
    out.key = testcert::rsaKey(bits);
    if (!out.key) fail("RSA key generation");
    testcert::Options options;
    options.subject = options.issuer = {{"CN", commonName}};
    // A random positive serial of 57 bits: credentials made in one run differ
    // by it as well as by their keys.
    unsigned char serial[7];
    if (RAND_bytes(serial, sizeof serial) != 1) fail("random serial");
    // Starting from 1 puts a set bit above the 7 random bytes: 1 + 56 bits gives a value from 2^56
    // to 2^57 - 1, never zero.
    options.serial = 1;
    for (unsigned char byte : serial) options.serial = options.serial * 256 + byte;
    const long now = static_cast<long>(std::time(nullptr));
    // Valid from an hour ago, which tolerates small clock differences, until a day ahead.
    options.notBefore = now - 3600;
    options.notAfter = now + 86400;
    out.certificateDer = testcert::certificate(out.key.get(), options);
    if (out.certificateDer.empty()) fail("certificate");
    return out;
}

bool SoftHsm::available() {
    // Checked once per process; later calls return the first answer.
    static const bool installed =
        access(kModulePath, R_OK) == 0 && std::system("command -v softhsm2-util pkcs11-tool >/dev/null 2>&1") == 0;
    return installed;
}

SoftHsm::SoftHsm() {
    const std::string& dir = m_dir.path();
    // The directory named as tokendir in the configuration below is made before any tool uses it.
    std::filesystem::create_directory(dir + "/tokens");
    std::ofstream conf(dir + "/softhsm2.conf");
    conf << "directories.tokendir = " << dir << "/tokens\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n"
         << "slots.removable = false\n";
    // Closing first flushes the text, so the check after it also catches a failed write.
    conf.close();
    if (!conf) throw std::runtime_error("cannot write softhsm2.conf");
    if (const char* old = std::getenv("SOFTHSM2_CONF")) {
        m_hadConf = true;
        m_oldConf = old;
    }
    // The old value was copied before this call because setenv() may invalidate the pointer from
    // getenv().
    setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
}

// Restores the variable as the constructor found it, unset included. Overlapping instances
// therefore have to be destroyed in reverse order of creation.
SoftHsm::~SoftHsm() {
    if (m_hadConf)
        setenv("SOFTHSM2_CONF", m_oldConf.c_str(), 1);
    else
        unsetenv("SOFTHSM2_CONF");
}

// --free lets the tool choose an uninitialised slot. SoftHSM gives the slot a new id once the
// token exists, so the id has to be taken from the tool's message.
unsigned long SoftHsm::initToken(const std::string& label, const std::string& userPin, const std::string& soPin) {
    std::string output = run("softhsm2-util --init-token --free --label " + shellQuoted(label) + " --pin " +
                             shellQuoted(userPin) + " --so-pin " + shellQuoted(soPin));
    // "The token has been initialized and is reassigned to slot 1253678247"
    const std::string marker = "reassigned to slot ";
    std::size_t at = output.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no slot id in: " + output);
    return std::stoul(output.substr(at + marker.size()));
}

// Copies all eight RSA components out of the key, private ones included, so the key must hold its
// CRT values; a missing one throws. An empty id leaves CKA_ID out.
SoftHsmObject SoftHsmObject::privateKey(std::string label, std::vector<unsigned char> id, const EVP_PKEY* key) {
    SoftHsmObject object;
    object.isKey = true;
    object.attributes.emplace_back(CKA_LABEL, std::vector<unsigned char>(label.begin(), label.end()));
    if (!id.empty()) object.attributes.emplace_back(CKA_ID, std::move(id));
    const std::pair<unsigned long, const char*> parts[] = {
        {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},           {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
        {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},  {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
        {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},     {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    };
    for (const auto& part : parts) {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(key, part.second, &value) != 1) fail("RSA key parameters");
        // PKCS#11 big integers are unsigned, big-endian and without leading zeros, which is what
        // BN_bn2bin writes: 65537 becomes 01 00 01.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(value)));
        BN_bn2bin(value, bytes.data());
        // Clears the memory as it frees it, since most of these values are private.
        BN_clear_free(value);
        object.attributes.emplace_back(part.first, std::move(bytes));
    }
    return object;
}

SoftHsmObject SoftHsmObject::certificate(std::string label, std::vector<unsigned char> id,
                                         std::vector<unsigned char> der) {
    // d2i_X509 advances the pointer it is given, so it gets a copy and `der` stays usable for
    // CKA_VALUE.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                      X509_free);
    if (!cert) fail("certificate decoding");
    unsigned char* subject = nullptr;
    int subjectLength = i2d_X509_NAME(X509_get_subject_name(cert.get()), &subject);
    // CKA_SUBJECT takes the DER encoding of the name, which i2d_X509_NAME allocates here and
    // OPENSSL_free releases after the copy.
    if (subjectLength <= 0) fail("subject encoding");
    SoftHsmObject object;
    object.attributes.emplace_back(CKA_SUBJECT, std::vector<unsigned char>(subject, subject + subjectLength));
    OPENSSL_free(subject);
    object.attributes.emplace_back(CKA_LABEL, std::vector<unsigned char>(label.begin(), label.end()));
    if (!id.empty()) object.attributes.emplace_back(CKA_ID, std::move(id));
    object.attributes.emplace_back(CKA_VALUE, std::move(der));
    return object;
}

// Key and certificate share label and id, by which PKCS#11 applications match the two.
std::vector<SoftHsmObject> SoftHsmObject::credential(const std::string& label, const std::vector<unsigned char>& id,
                                                     const SoftHsmCredential& credential) {
    std::vector<SoftHsmObject> objects;
    objects.push_back(privateKey(label, id, credential.key.get()));
    objects.push_back(certificate(label, id, credential.certificateDer));
    return objects;
}

namespace {

// The child's side of load(): only PKCS#11 calls, no allocation the parent
// would care about, and _exit so that none of the parent's exit code runs.
// The exit status names the step that failed.
[[noreturn]] void loadInChild(unsigned long slot, const std::string& pin, std::vector<std::vector<CK_ATTRIBUTE>>& templates) {
    void* handle = dlopen(SoftHsm::kModulePath, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) _exit(10);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (get == nullptr || get(&f) != CKR_OK) _exit(11);
    if (f->C_Initialize(nullptr) != CKR_OK) _exit(12);
    CK_SESSION_HANDLE session;
    // Creating token objects needs a read-write session.
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) _exit(13);
    std::vector<unsigned char> pinBytes(pin.begin(), pin.end());
    // Private objects can be created only after the user has logged in.
    if (f->C_Login(session, CKU_USER, pinBytes.data(), pinBytes.size()) != CKR_OK) _exit(14);
    for (std::vector<CK_ATTRIBUTE>& object : templates) {
        CK_OBJECT_HANDLE created;
        CK_RV rv = f->C_CreateObject(session, object.data(), object.size(), &created);
        if (rv != CKR_OK) {
            // The exit status can say only that creation failed, so the module's own code goes to
            // stderr.
            std::fprintf(stderr, "C_CreateObject: 0x%lx\n", static_cast<unsigned long>(rv));
            _exit(15);
        }
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    _exit(0);
}

}  // namespace

// The templates hold pointers, not copies: into the statics here and into `objects`, which must
// stay unchanged until the child is done. Fork gives the child its own image of both. Running the
// module there leaves it uninitialised in this process.
void SoftHsm::load(unsigned long slot, const std::string& pin, const std::vector<SoftHsmObject>& objects) {
    static CK_BBOOL yes = CK_TRUE;
    static CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY, certClass = CKO_CERTIFICATE;
    static CK_KEY_TYPE rsa = CKK_RSA;
    static CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // Everything is prepared before the fork; the child only calls the module.
    std::vector<std::vector<CK_ATTRIBUTE>> templates;
    for (const SoftHsmObject& object : objects) {
        std::vector<CK_ATTRIBUTE> t;
        // A token object outlives the session that created it; a session object would vanish when
        // the child closes its session.
        t.push_back({CKA_TOKEN, &yes, sizeof yes});
        if (object.isKey) {
            t.push_back({CKA_CLASS, &keyClass, sizeof keyClass});
            t.push_back({CKA_KEY_TYPE, &rsa, sizeof rsa});
            t.push_back({CKA_PRIVATE, &yes, sizeof yes});
            // A sensitive key cannot be read out in plain text, so users of it have to sign and
            // decrypt through the module.
            t.push_back({CKA_SENSITIVE, &yes, sizeof yes});
            t.push_back({CKA_SIGN, &yes, sizeof yes});
            t.push_back({CKA_DECRYPT, &yes, sizeof yes});
        } else {
            t.push_back({CKA_CLASS, &certClass, sizeof certClass});
            t.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
        }
        // CK_ATTRIBUTE has a non-const value pointer for calls that write to it; C_CreateObject
        // only reads the template.
        for (const auto& attribute : object.attributes)
            t.push_back({attribute.first, const_cast<unsigned char*>(attribute.second.data()), attribute.second.size()});
        templates.push_back(std::move(t));
    }
    // The child gets a copy of the stdio buffers; emptied first, they hold nothing that could be
    // written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) loadInChild(slot, pin, templates);
    int status = 0;
    // The message carries the child's step number, e.g. 14 for a refused login, or -1 when a
    // signal ended it.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("loading objects into slot " + std::to_string(slot) + " failed, status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

std::vector<unsigned long> SoftHsm::slotIds() const {
    // pkcs11-tool -T lists the slots with a token, in C_GetSlotList order:
    // "Slot 0 (0x4ab99ca7): SoftHSM slot ID 0x4ab99ca7"
    std::istringstream lines(run("pkcs11-tool " + moduleArg() + " --list-token-slots"));
    std::vector<unsigned long> ids;
    for (std::string line; std::getline(lines, line);) {
        // Passes over the heading and the indented detail lines under each slot.
        if (line.rfind("Slot ", 0) != 0) continue;
        std::size_t open = line.find("(0x");
        if (open == std::string::npos) continue;
        // open + 3 skips "(0x", and stoul stops at the closing parenthesis: 4ab99ca7 gives
        // 1253678247, the decimal form that initToken() reads.
        ids.push_back(std::stoul(line.substr(open + 3), nullptr, 16));
    }
    return ids;
}

}  // namespace trel_test
