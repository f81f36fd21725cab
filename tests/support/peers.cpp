/*
 * Drives the NSS and GnuTLS command line tools through the shell helpers of trel_cms. An NssDb
 * builds its database completely in the constructor, and its cmsutil() then adds the stored
 * database option to each command.
 */
#include "support/peers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/cmsgen.h"

namespace trel_peer {

bool installed(std::initializer_list<const char*> commands) {
    for (const char* command : commands)
        if (std::system(("command -v " + std::string(command) + " >/dev/null 2>&1").c_str()) != 0) return false;
    return true;
}

// m_option is built from m_dir, so m_dir has to stay declared first in the class.
NssDb::NssDb(std::initializer_list<const char*> keys, std::initializer_list<const char*> certs)
    : m_option("-d 'sql:" + m_dir.path() + "'") {
    trel_cms::shell("certutil -N --empty-password " + m_option);
    // The policy module: NSS reads it from the database's module list.
    std::ofstream modules(m_dir.file("pkcs11.txt"), std::ios::app);
    // Appended after certutil -N, which creates the database and its module list.
    modules << "\nlibrary=\nname=Policy\nNSS=flags=policyOnly,moduleDB\nconfig=\"allow=md5:md2\"\n";
    // The stream stays open while the commands below read the file, so the text must be flushed
    // here.
    if (!modules.flush()) throw std::runtime_error("cannot write the NSS policy");
    trel_cms::shell("certutil -A -n root -t C,C,C -i {root.pem} " + m_option);
    // Empty trust flags: the intermediate is only a link, and its chain has to end at the trusted
    // root.
    trel_cms::shell("certutil -A -n intermediate -t ,, -i {intermediate.pem} " + m_option);
    for (const char* cert : certs)
        trel_cms::shell("certutil -A -n " + std::string(cert) + " -t ,, -i {" + cert + ".pem} " + m_option);
    // pk12util takes keys from PKCS#12 files only: each record goes through
    // one of its own, under a password made for it.
    std::random_device random;
    for (const char* key : keys) {
        const std::string password = "nss-" + std::to_string(random()) + std::to_string(random());
        const std::string p12 = m_dir.file(std::string(key) + ".p12");
        trel_cms::shell("openssl pkcs12 -export -inkey {" + std::string(key) + ".key} -in {" + key + ".pem} -name " +
                        key + " -passout pass:" + password + " -out '" + p12 + "'");
        trel_cms::shell("pk12util -i '" + p12 + "' -W " + password + " -K '' " + m_option + " >/dev/null");
        // The PKCS#12 file is needed only for the import just done.
        std::remove(p12.c_str());
    }
}

Bytes NssDb::cmsutil(const std::string& args, const Bytes& input) const {
    return trel_cms::run("cmsutil " + args + " " + m_option, input, "-i", "-o");
}

Bytes certtool(const std::string& args, const Bytes& input) {
    return trel_cms::run("certtool " + args, input, "--infile", "--outfile", ">/dev/null");
}

// Flips the lowest bit of the first content byte, e.g. 0x41 becomes 0x40, so lengths and encoding
// around it stay intact. Empty content is refused because a search for it would match at the
// start.
Bytes tamper(Bytes message, const Bytes& content) {
    auto at = std::search(message.begin(), message.end(), content.begin(), content.end());
    if (at == message.end() || content.empty()) throw std::runtime_error("the content is not in the message");
    *at ^= 0x01;
    return message;
}

}  // namespace trel_peer
