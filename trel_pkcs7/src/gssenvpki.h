// QIVTRELGSSEnvPKI: the message builder's only window on an environment.
// Every operation forwards to the environment's own (QIVTRELEnvManager) and
// hands back its status and record unchanged; none checks the handle or
// catches anything. Construct, setEnvHandle, then any operation; the view
// lives no longer than the protect or unprotect call that made it.
#ifndef TREL_PKCS7_GSSENVPKI_H
#define TREL_PKCS7_GSSENVPKI_H

#include "platform/sys/qivcbuffer.h"
#include "trel_idup.h"

class QIVASNInteger;
class QIVASNx500Name;
class QIVASNx509Certificate;
class QIVKRYAlgorithmFactory;
class QIVTRELInternalName;
class TRELKeyRecord;

class QIVTRELGSSEnvPKI {
public:
    QIVTRELGSSEnvPKI();
    QIVTRELGSSEnvPKI(const QIVTRELGSSEnvPKI&) = delete;
    QIVTRELGSSEnvPKI& operator=(const QIVTRELGSSEnvPKI&) = delete;

    void setEnvHandle(idup_env_t& handle);

    // Records found stay the credential container's. TREL_S_SUCCESS,
    // TREL_S_CRED_EXPIRED, TREL_S_NOT_FOUND.
    [[nodiscard]] OM_uint32 getSignerInfoFromCred(TRELKeyRecord** out);
    [[nodiscard]] OM_uint32 getInfoByIssuerAndSNFromCred(const QIVASNx500Name& issuer,
                                                         const QIVASNInteger& serialNumber, TRELKeyRecord** out);
    // `written`: see QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert.
    [[nodiscard]] OM_uint32 getInfoByIssuerAndSNFromAllCert(const QIVASNx500Name& issuer,
                                                            const QIVASNInteger& serialNumber, TRELKeyRecord** out,
                                                            const QIVASNCBuffer* written = nullptr);
    // TREL_S_SUCCESS or TREL_S_NOT_FOUND.
    [[nodiscard]] OM_uint32 getInfoByLabelFromAllCert(QIVTRELInternalName* name, TRELKeyRecord** out);
    // Always TREL_S_SUCCESS; the answer is in `valid`.
    [[nodiscard]] OM_uint32 validateCert(const QIVASNx509Certificate& certificate, bool& valid);
    // The environment's own record (never null); its pointers may be null.
    TRELSignerCertCallback* getSignerCertCallback();
    // The environment's factory: valid until its next provider switch.
    const QIVKRYAlgorithmFactory* getAlgorithm();

private:
    idup_env_t m_env;
};

#endif
