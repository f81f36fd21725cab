// The other CMS implementations that the interoperability tests run: NSS's
// cmsutil (with certutil and pk12util for its database) and GnuTLS's
// certtool, over the fixture PKI.
#ifndef TREL_TESTS_SUPPORT_PEERS_H
#define TREL_TESTS_SUPPORT_PEERS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace trel_peer {

using Bytes = std::vector<unsigned char>;

// Whether every one of the commands is on the PATH.
bool installed(std::initializer_list<const char*> commands);

// A temporary NSS database without a password: the fixture root trusted for
// e-mail, the intermediate, the fixture records `keys` (certificate and
// private key, imported by pk12util) and the certificates `certs`. Its
// policy allows MD5 and MD2 signatures, which NSS refuses by default.
class NssDb {
public:
    explicit NssDb(std::initializer_list<const char*> keys, std::initializer_list<const char*> certs = {});

    // Runs `cmsutil ARGS -d <database> -i <input> -o <output>` ("{name}" for
    // a fixture file) and returns the output. Throws std::runtime_error with
    // the command's error output when it fails, as it does when decoding a
    // signature that is not good (bad, or by a certificate it cannot trust).
    Bytes cmsutil(const std::string& args, const Bytes& input) const;

private:
    trel_test::TempDir m_dir{"trel_nss"};
    std::string m_option;  // -d 'sql:<directory>'
};

// Runs `certtool ARGS --infile <input> --outfile <output>` ("{name}" for a
// fixture file) and returns the output; throws as NssDb::cmsutil.
Bytes certtool(const std::string& args, const Bytes& input);

// The message with one byte of `content` changed where it first occurs.
Bytes tamper(Bytes message, const Bytes& content);

}  // namespace trel_peer

#endif
