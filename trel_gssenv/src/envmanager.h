// Environments: creation, services, providers, callbacks, and the signer,
// recipient and validation look-ups the message engine asks of them.
#ifndef TREL_GSSENV_ENVMANAGER_H
#define TREL_GSSENV_ENVMANAGER_H

#include "platform/asn1/qivasnbuffer.h"
#include "trel_gssenv/src/enelement.h"

class QIVASNx500Name;
class QIVASNInteger;
class QIVASNx509Certificate;
class TRELPKCS11Manager;

class QIVTRELEnvManager {
public:
    [[nodiscard]] static OM_uint32 insert(crElement* cred, gss_OID_set services, ccElement** out);
    static void remove(ccElement* env, gss_OID_set* services);
    static void getServices(const ccElement* env, gss_OID_set* out);
    static void inquire(const ccElement* env, gss_OID_set* out);
    [[nodiscard]] static OM_uint32 checkCred(const ccElement* env);
    static void setSignerCertCallback(ccElement* env, const TRELSignerCertCallback* record);
    static TRELSignerCertCallback* getSignerCertCallback(ccElement* env);
    static QIVKRYCompositeAlgorithmFactory* getAlgorithm(const ccElement* env);
    // The providers an environment's algorithms can come from; the two
    // accelerators have the software provider beside them.
    enum ProviderMode {
        MODE_RAINBOW = 0,
        MODE_NCIPHER = 1,
        MODE_SOFTWARE_NON_BLIND = 2,
        MODE_FIPS = 3,
        MODE_ZUL = 4,
        MODE_ZUL_NON_BLIND = 5
    };
    // A ProviderMode: TREL_S_SUCCESS, TREL_S_ACCELERATOR_FAILED,
    // TREL_S_FIPS_FAILED or TREL_S_SOFTWARE_MODE_FAILED; the old provider
    // stays on failure.
    [[nodiscard]] static OM_uint32 setAlgorithmMode(ccElement* env, int mode);
    [[nodiscard]] static OM_uint32 addPKCS11TokenAlgorithm(ccElement* env, TRELPKCS11Manager* token);

    // Look-ups. A record found stays the container's; `out` is written only
    // on success.
    //
    // TREL_S_SUCCESS, TREL_S_CRED_EXPIRED or TREL_S_NOT_FOUND.
    [[nodiscard]] static OM_uint32 getSignerInfoFromCred(ccElement* env, TRELKeyRecord** out);
    // `written`, when given, is the DER of `issuer` followed by that of
    // `serialNumber`, which the caller has made already: they are not
    // written again.
    [[nodiscard]] static OM_uint32 getInfoByIssuerAndSNFromAllCert(ccElement* env, const QIVASNx500Name& issuer,
                                                                   const QIVASNInteger& serialNumber,
                                                                   TRELKeyRecord** out,
                                                                   const QIVASNCBuffer* written = nullptr);
    [[nodiscard]] static OM_uint32 getInfoByIssuerAndSNFromCred(ccElement* env, const QIVASNx500Name& issuer,
                                                                const QIVASNInteger& serialNumber, TRELKeyRecord** out);
    // TREL_S_SUCCESS or TREL_S_NOT_FOUND.
    [[nodiscard]] static OM_uint32 getInfoByLabelFromAllCert(ccElement* env, QIVTRELInternalName* name,
                                                             TRELKeyRecord** out);
    static bool validateCert(ccElement* env, const QIVASNx509Certificate& certificate);
    // The user-name text for LF-separated subject names: TREL_S_SUCCESS,
    // TREL_S_BAD_ARGUMENT, TREL_S_CRED_EXPIRED or TREL_S_INTERNAL.
    [[nodiscard]] static OM_uint32 convertDNToUserName(ccElement* env, const QIVASNCBuffer* subjectNames,
                                                       QIVASNBuffer& out);
};

#endif
