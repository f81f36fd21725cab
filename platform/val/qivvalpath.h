// Certification-path validation of one certificate at the current time with
// OpenSSL's X509_verify_cert, in the library's own context. The anchors and
// the intermediates are fetched by issuer name from two lookups, walking up
// from the target until no new issuer name turns up.
#ifndef QIV_VAL_QIVVALPATH_H
#define QIV_VAL_QIVVALPATH_H

#include <functional>
#include <vector>

#include "platform/sys/qivbuffer.h"

namespace qivval {

// DER certificates whose subject name has the given DER encoding.
using CertificateLookup = std::function<std::vector<QIVBuffer>(const QIVBuffer& nameDER)>;

// How far the walk goes: issuers above the target, and certificates in all.
constexpr int kMaxPathDepth = 10;
constexpr std::size_t kMaxCertificates = 100;

// 0 when `target` validates: a path from it to a certificate of `trusted`
// whose every certificate is valid now, correctly signed and allowed to
// issue the next. Otherwise OpenSSL's X509_V_ERR_ code of the first failure
// (X509_V_ERR_UNSPECIFIED when the target does not decode). `flags` are
// X509_V_FLAG_ bits added to the checks. Throws std::bad_alloc when memory
// runs out; leaves the OpenSSL error queue empty.
int verifyPath(const QIVBuffer& target, const CertificateLookup& trusted, const CertificateLookup& untrusted,
               unsigned long flags);

}  // namespace qivval

#endif
