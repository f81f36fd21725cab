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
    static OM_uint32 insert(crElement* cred, gss_OID_set services, ccElement** out);
    static OM_uint32 remove(ccElement* env, gss_OID_set* services);
    static OM_uint32 getServices(const ccElement* env, gss_OID_set* out);
    static OM_uint32 inquire(const ccElement* env, gss_OID_set* out);
    static OM_uint32 checkCred(const ccElement* env);
    static OM_uint32 setSignerCertCallback(ccElement* env, const TRELSignerCertCallback* record);
    static TRELSignerCertCallback* getSignerCertCallback(ccElement* env);
    static QIVKRYCompositeAlgorithmFactory* getAlgorithm(const ccElement* env);
    // Provider modes 0 to 5: 0, 49, 61 or 64; the old provider stays on failure.
    static OM_uint32 setAlgorithmMode(ccElement* env, int mode);
    static OM_uint32 addPKCS11TokenAlgorithm(ccElement* env, TRELPKCS11Manager* token);

    // Look-ups. A record found stays the container's; `out` is written only on 0.
    static OM_uint32 getSignerInfoFromCred(ccElement* env, TRELKeyRecord** out);                 // 0, 18, 19
    static OM_uint32 getInfoByIssuerAndSNFromAllCert(ccElement* env, const QIVASNx500Name& issuer,
                                                     const QIVASNInteger& serialNumber, TRELKeyRecord** out);
    static OM_uint32 getInfoByIssuerAndSNFromCred(ccElement* env, const QIVASNx500Name& issuer,
                                                  const QIVASNInteger& serialNumber, TRELKeyRecord** out);
    static OM_uint32 getInfoByLabelFromAllCert(ccElement* env, QIVTRELInternalName* name, TRELKeyRecord** out);  // 0, 19
    static bool validateCert(ccElement* env, const QIVASNx509Certificate& certificate);
    // The user-name text for LF-separated subject names: 0, 10, 18 or 37.
    static OM_uint32 convertDNToUserName(ccElement* env, const QIVASNCBuffer* subjectNames, QIVASNBuffer& out);
};

#endif
