/*
 * Turns the one stored environment handle back into a record pointer on each call and passes it,
 * with the caller's arguments, to the matching QIVTRELEnvManager function. The handle is the only
 * state, so setEnvHandle has to run before any other operation. Results travel through the
 * caller's out pointers or the return value, and nothing is kept between calls.
 */
#include "trel_pkcs7/src/gssenvpki.h"

#include "trel_gssenv/src/envmanager.h"
#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/gssenvpki");

namespace {
// The environment handle is the address of its record.
ccElement* element(idup_env_t env) { return reinterpret_cast<ccElement*>(env); }
}  // namespace

// Until setEnvHandle runs, the handle is null and the operations would pass a null record on.
QIVTRELGSSEnvPKI::QIVTRELGSSEnvPKI() : m_env(nullptr) { TREL_SCOPE("QIVTRELGSSEnvPKI::QIVTRELGSSEnvPKI"); }

void QIVTRELGSSEnvPKI::setEnvHandle(idup_env_t& handle) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::setEnvHandle #1");
    // The handle's value is copied, so a later change to the caller's variable does not reach this
    // view; the environment itself is not owned and there is no destructor to release it.
    m_env = handle;
}

OM_uint32 QIVTRELGSSEnvPKI::getSignerInfoFromCred(TRELKeyRecord** out) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getSignerInfoFromCred");
    return QIVTRELEnvManager::getSignerInfoFromCred(element(m_env), out);
}

OM_uint32 QIVTRELGSSEnvPKI::getInfoByIssuerAndSNFromCred(const QIVASNx500Name& issuer,
                                                         const QIVASNInteger& serialNumber, TRELKeyRecord** out) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getInfoByIssuerAndSNFromCred");
    return QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(element(m_env), issuer, serialNumber, out);
}

OM_uint32 QIVTRELGSSEnvPKI::getInfoByIssuerAndSNFromAllCert(const QIVASNx500Name& issuer,
                                                            const QIVASNInteger& serialNumber, TRELKeyRecord** out,
                                                            const QIVASNCBuffer* written) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getInfoByIssuerAndSNFromAllCert");
    return QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(element(m_env), issuer, serialNumber, out, written);
}

OM_uint32 QIVTRELGSSEnvPKI::getInfoByLabelFromAllCert(QIVTRELInternalName* name, TRELKeyRecord** out) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getInfoByLabelFromAllCert");
    return QIVTRELEnvManager::getInfoByLabelFromAllCert(element(m_env), name, out);
}

OM_uint32 QIVTRELGSSEnvPKI::validateCert(const QIVASNx509Certificate& certificate, bool& valid) {
    TREL_SCOPE("QIVTRELGSSEnvPKI::validateCert");
    // The manager's yes or no goes into the out parameter, so a rejected certificate still returns
    // TREL_S_SUCCESS and callers must test valid as well as the status.
    valid = QIVTRELEnvManager::validateCert(element(m_env), certificate);
    return TREL_S_SUCCESS;
}

TRELSignerCertCallback* QIVTRELGSSEnvPKI::getSignerCertCallback() {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getSignerCertCallback(void)");
    return QIVTRELEnvManager::getSignerCertCallback(element(m_env));
}

// The pointer is fetched again on each call rather than cached, so callers should ask again after
// a provider switch instead of keeping an old one.
const QIVKRYAlgorithmFactory* QIVTRELGSSEnvPKI::getAlgorithm() {
    TREL_SCOPE("QIVTRELGSSEnvPKI::getAlgorithm(void)");
    return QIVTRELEnvManager::getAlgorithm(element(m_env));
}
