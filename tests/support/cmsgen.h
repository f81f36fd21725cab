// PKCS#7 messages for the tests, written at test time by the `openssl cms`
// command from the fixture PKI, and the few cryptographic steps a test needs
// to forge a message that the command will not write (re-signing edited
// attributes, wrapping a chosen content key).
#ifndef TREL_TESTS_SUPPORT_CMSGEN_H
#define TREL_TESTS_SUPPORT_CMSGEN_H

#include <functional>
#include <string>
#include <vector>

#include "support/tlv.h"

namespace trel_cms {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const std::string& text);

// Runs COMMAND in the shell, "{name}" standing for the fixture file `name`.
// Throws std::runtime_error, with the command's error output, when it exits
// non-zero.
void shell(const std::string& command);
// Runs `COMMAND IN_OPTION <input> OUT_OPTION <output> TRAILING` in the shell,
// over files of a scratch directory, and returns the output file; as
// shell() otherwise.
Bytes run(const std::string& command, const Bytes& input, const std::string& inOption = "-in",
          const std::string& outOption = "-out", const std::string& trailing = "");

// Runs `openssl cms ARGS -binary -in <input> -outform DER -out <output>`
// TRAILING with the legacy provider loaded (DES, RC2) and returns the
// output; "{name}" expands as for run().
Bytes cms(const std::string& args, const Bytes& input, const std::string& trailing = "");

// Attached signature by the fixture `signer` (certificate included unless
// `extra` says -nocerts), digest `md`.
Bytes sign(const Bytes& content, const std::string& md = "sha1", const std::string& extra = "");
// Detached signature, otherwise as sign().
Bytes signDetached(const Bytes& content, const std::string& md = "sha1", const std::string& extra = "");
// Enveloped data for the fixture certificates `recipients` (names without
// ".pem") with `cipher`, e.g. "des3", "aes128", "rc2-40".
Bytes encrypt(const Bytes& content, const std::string& cipher, const std::vector<std::string>& recipients = {"dataenc"},
              const std::string& extra = "");

// RSA PKCS#1 v1.5 encryption under the public key of fixture certificate `cert`
// (a file name such as "decrypter.pem").
Bytes rsaEncrypt(const std::string& cert, const Bytes& data);
// RSA PKCS#1 v1.5 signature with `md` ("sha1", "md5") by fixture key `key`
// (a file name such as "signer.key").
Bytes rsaSign(const std::string& key, const std::string& md, const Bytes& data);
Bytes digest(const std::string& md, const Bytes& data);

// The SignerInfos of a parsed signed message (ContentInfo, [0], SignedData).
trel_tlv::Node& signedData(trel_tlv::Node& contentInfo);
trel_tlv::Node& firstSignerInfo(trel_tlv::Node& contentInfo);
// The SignerInfo's first authenticated attribute of `type` (its OID's
// contents octets); throws std::runtime_error when there is none.
trel_tlv::Node& attribute(trel_tlv::Node& signerInfo, const Bytes& type);
// Signs the SignerInfo's authenticated attributes again (as the SET they
// are, tag 0x31) with `key` and `md`, after a test has changed them.
void resign(trel_tlv::Node& signerInfo, const std::string& key = "signer.key", const std::string& md = "sha1");

// Object identifiers (their contents octets) that the tests edit messages with.
namespace oid {
extern const Bytes kData, kSignedData, kEnvelopedData, kEncryptedData, kContentType, kMessageDigest, kSigningTime,
    kMd5WithRsa, kSha1WithRsa, kDsaWithSha1;
}  // namespace oid

// `der` parsed, changed by `edit`, and encoded again.
Bytes edited(const Bytes& der, const std::function<void(trel_tlv::Node&)>& edit);

// The EnvelopedData of a parsed enveloped message.
trel_tlv::Node& envelopedData(trel_tlv::Node& contentInfo);

// The two nestings of RFC 2315, which the command does not write, made from
// its parts. Encrypt-then-sign: signed data whose content is the
// EnvelopedData itself (not an OCTET STRING holding it), signed by `signer`
// over its contents octets. Sign-then-encrypt: enveloped data for the
// fixture `recipient` whose plaintext is the contents octets of the
// SignedData and whose content type says signedData.
Bytes encryptThenSign(const Bytes& enveloped, const std::string& md = "sha1");
Bytes signThenEncrypt(const Bytes& signedMessage, const std::string& cipher, const std::string& recipient = "dataenc");

}  // namespace trel_cms

#endif
