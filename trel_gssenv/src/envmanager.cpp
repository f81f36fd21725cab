// Environments: creation, services, callbacks and providers.
#include "trel_gssenv/src/envmanager.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/asn1/qivasnder.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/x509/qivasnx500name.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"
#include "trel_utils/src/trelpkcs11.h"

TREL_TRACE_UNIT("./trel_gssenv/src/envmanager");

namespace {

// Builds the provider of a ProviderMode on `factory`; a platform exception
// passes to the caller.
void attachMode(QIVKRYCompositeAlgorithmFactory& factory, int mode) {
    switch (mode) {
        case QIVTRELEnvManager::MODE_RAINBOW:
            factory.attachImpl(QIVKRYAttachInfo::RAINBOW());
            factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(false));
            return;
        case QIVTRELEnvManager::MODE_NCIPHER:
            factory.attachImpl(QIVKRYAttachInfo::NCIPHER());
            factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(false));
            return;
        case QIVTRELEnvManager::MODE_SOFTWARE_NON_BLIND:
            factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(true));
            return;
        case QIVTRELEnvManager::MODE_FIPS:
            factory.attachImpl(QIVKRYAttachInfo::ZUL(true, false));
            return;
        case QIVTRELEnvManager::MODE_ZUL:
            factory.attachImpl(QIVKRYAttachInfo::ZUL(false, false));
            return;
        case QIVTRELEnvManager::MODE_ZUL_NON_BLIND:
            factory.attachImpl(QIVKRYAttachInfo::ZUL(false, true));
            return;
        default:
            return;
    }
}

// The status a mode's failed set-up reports.
[[nodiscard]] OM_uint32 modeFailure(int mode) {
    switch (mode) {
        case QIVTRELEnvManager::MODE_SOFTWARE_NON_BLIND:
        case QIVTRELEnvManager::MODE_ZUL:
        case QIVTRELEnvManager::MODE_ZUL_NON_BLIND:
            return TREL_S_SOFTWARE_MODE_FAILED;
        case QIVTRELEnvManager::MODE_FIPS:
            return TREL_S_FIPS_FAILED;
        default:
            return TREL_S_ACCELERATOR_FAILED;
    }
}

}  // namespace

OM_uint32 QIVTRELEnvManager::insert(crElement* cred, gss_OID_set services, ccElement** out) {
    *out = nullptr;
    // The constructor builds the default provider; a platform exception
    // from it passes to the caller.
    ccElement* element = new (std::nothrow) ccElement;
    if (element == nullptr) {
        TREL_MESSAGE("Storage allocation for ccElement's ccName failed.");
        return TREL_S_NO_MEMORY;
    }
    element->ccCred = cred;
    element->ccServices = services;
    *out = element;
    return TREL_S_SUCCESS;
}

void QIVTRELEnvManager::remove(ccElement* env, gss_OID_set* services) {
    *services = env->ccServices;
    delete env;
}

void QIVTRELEnvManager::getServices(const ccElement* env, gss_OID_set* out) { *out = env->ccServices; }

void QIVTRELEnvManager::inquire(const ccElement* env, gss_OID_set* out) { getServices(env, out); }

OM_uint32 QIVTRELEnvManager::checkCred(const ccElement* env) { return QIVTRELCredManager::isExpired(env->ccCred); }

void QIVTRELEnvManager::setSignerCertCallback(ccElement* env, const TRELSignerCertCallback* record) {
    env->ccSignerCertCallback = *record;
}

TRELSignerCertCallback* QIVTRELEnvManager::getSignerCertCallback(ccElement* env) {
    return &env->ccSignerCertCallback;
}

QIVKRYCompositeAlgorithmFactory* QIVTRELEnvManager::getAlgorithm(const ccElement* env) {
    return env->ccAlgorithmFactory;
}

OM_uint32 QIVTRELEnvManager::setAlgorithmMode(ccElement* env, int mode) {
    if (mode < MODE_RAINBOW || mode > MODE_ZUL_NON_BLIND) return TREL_S_ACCELERATOR_FAILED;
    return trelCatch({{modeFailure(mode)}}, [&]() -> OM_uint32 {
        auto factory = std::make_unique<QIVKRYCompositeAlgorithmFactory>();
        attachMode(*factory, mode);
        // The old provider goes only now, so a failed switch keeps it.
        delete env->ccAlgorithmFactory;
        env->ccAlgorithmFactory = factory.release();
        return TREL_S_SUCCESS;
    });
}

OM_uint32 QIVTRELEnvManager::addPKCS11TokenAlgorithm(ccElement* env, TRELPKCS11Manager* token) {
    const TRELExceptionStatuses statuses{{TREL_S_PLATFORM_EXCEPTION}, {TREL_S_NO_MEMORY}, {TREL_S_PLATFORM_EXCEPTION}};
    return trelCatch(statuses, [&]() -> OM_uint32 {
        std::vector<unsigned long> slots;
        token->connection->getSlotList(slots);
        if (slots.empty()) return TREL_S_SUCCESS;
        QIVKRYAttachInfo::PKCS11 info(token->libraryPath, slots.front(), QIVBuffer());
        // Every slot of the module is attached, not only the token's own.
        for (unsigned long slot : slots) {
            info.setSlotId(slot);
            env->ccAlgorithmFactory->attachImpl(info);
        }
        return TREL_S_SUCCESS;
    });
}

// ---- Look-ups ---------------------------------------------------------------

namespace {

// Read through the credential's share, not the handle: the handle may have
// been abolished under a live environment, the records are still there.
const TRELKeyRecordList* keyDatabaseRecords(const crElement* cred) {
    return cred->crContainer != nullptr ? cred->crContainer->keyDatabaseRecords.get() : nullptr;
}

// What a record is looked for by: an issuer and the DER of a serial number.
// The issuer's DER is written when a record's serial number first matches,
// unless the caller gave both encodings, one after the other.
struct IssuerAndSerial {
    const QIVASNx500Name& issuer;
    QIVASNCBuffer serialDER;
    QIVASNCBuffer issuerDER;
    QIVASNBuffer serialHeld;
    QIVASNBuffer issuerHeld;
    bool ok = false;
    bool issuerWritten = false;
    IssuerAndSerial(const QIVASNx500Name& name, const QIVASNInteger& serialNumber, const QIVASNCBuffer* written)
        : issuer(name) {
        unsigned char tag;
        std::size_t length, head;
        if (written != nullptr && qivder::peekHeader(*written, tag, length, head) == QIVASN_OK) {
            issuerDER = QIVASNCBuffer(written->data(), head + length);
            serialDER = QIVASNCBuffer(written->data() + head + length, written->length() - head - length);
            ok = issuerWritten = true;
            return;
        }
        ok = serialNumber.write(serialHeld) == 0;
        serialDER = serialHeld.view();
    }
    QIVASNCBuffer issuerBytes() {
        if (!issuerWritten) {
            if (issuer.write(issuerHeld) != 0) issuerHeld.clear();
            issuerDER = issuerHeld.view();
            issuerWritten = true;
        }
        return issuerDER;
    }
};

bool sameBytes(const QIVASNBuffer& a, const QIVASNCBuffer& b) {
    return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), a.length()) == 0);
}

// The record's issuer equals the wanted one and so does its serial number.
// A record whose issuer does not decode matches nothing. The serial number
// goes first: it is a comparison of bytes, and it rules out nearly every
// record before a name is compared. Names with the same DER are equal;
// names that differ in their bytes may still be equal as names (case,
// spaces, string types), which only decoding and comparing tells.
bool issuedAs(const TRELKeyRecord& record, IssuerAndSerial& wanted) {
    if (!sameBytes(record.serialNumberDER, wanted.serialDER)) return false;
    const QIVASNCBuffer issuerDER = wanted.issuerBytes();
    if (!issuerDER.empty() && sameBytes(record.issuerDER, issuerDER)) return true;
    QIVASNCBuffer in = record.issuerDER.view();
    QIVASNx500Name name;
    return name.read(in) == 0 && name.compare(wanted.issuer) == 0;
}

void traceNotFound() { TREL_MESSAGE("No certificate to be signer found "); }

}  // namespace

OM_uint32 QIVTRELEnvManager::getSignerInfoFromCred(ccElement* env, TRELKeyRecord** out) {
    const crElement* cred = env->ccCred;
    if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) return TREL_S_CRED_EXPIRED;
    const TRELCredRecordContainer* selected = cred->crKeyRecContainer;
    if (selected == nullptr || selected->empty() || (*selected)[0] == nullptr) return TREL_S_NOT_FOUND;
    *out = (*selected)[0]->record;
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(ccElement* env, const QIVASNx500Name& issuer,
                                                             const QIVASNInteger& serialNumber, TRELKeyRecord** out,
                                                             const QIVASNCBuffer* written) {
    const crElement* cred = env->ccCred;
    if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) return TREL_S_CRED_EXPIRED;
    IssuerAndSerial wanted(issuer, serialNumber, written);
    const TRELKeyRecordList* records = keyDatabaseRecords(cred);
    if (wanted.ok && records != nullptr) {
        for (TRELKeyRecord* record : *records) {
            if (record != nullptr && issuedAs(*record, wanted)) {
                *out = record;
                return TREL_S_SUCCESS;
            }
        }
    }
    traceNotFound();
    return TREL_S_NOT_FOUND;
}

OM_uint32 QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(ccElement* env, const QIVASNx500Name& issuer,
                                                          const QIVASNInteger& serialNumber, TRELKeyRecord** out) {
    const crElement* cred = env->ccCred;
    if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) return TREL_S_CRED_EXPIRED;
    IssuerAndSerial wanted(issuer, serialNumber, nullptr);
    const TRELCredRecordContainer* selected = cred->crKeyRecContainer;
    if (wanted.ok && selected != nullptr) {
        for (const QIVTRELContainerElement* element : *selected) {
            if (element != nullptr && element->record != nullptr && issuedAs(*element->record, wanted)) {
                *out = element->record;
                return TREL_S_SUCCESS;
            }
        }
    }
    traceNotFound();
    return TREL_S_NOT_FOUND;
}

OM_uint32 QIVTRELEnvManager::getInfoByLabelFromAllCert(ccElement* env, QIVTRELInternalName* name,
                                                       TRELKeyRecord** out) {
    // Recipients are found by label whether or not the credential expired.
    QIVASNBuffer label;
    unsigned long cursor = 0;
    const TRELKeyRecordList* records = keyDatabaseRecords(env->ccCred);
    if (name != nullptr && name->Read(&label, cursor) == TREL_S_SUCCESS && records != nullptr) {
        // The label as read ends in its NUL; compare the text before it.
        std::string wanted(reinterpret_cast<const char*>(label.data()), label.length());
        wanted = wanted.c_str();
        for (TRELKeyRecord* record : *records) {
            if (record != nullptr && wanted == trelText(record->label)) {
                *out = record;
                return TREL_S_SUCCESS;
            }
        }
    }
    traceNotFound();
    return TREL_S_NOT_FOUND;
}

bool QIVTRELEnvManager::validateCert(ccElement* env, const QIVASNx509Certificate& certificate) {
    const crElement* cred = env->ccCred;
    if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) return false;
    return cred->crContainer != nullptr && QIVTRELCConManager::validateCert(*cred->crContainer, certificate);
}

OM_uint32 QIVTRELEnvManager::convertDNToUserName(ccElement* env, const QIVASNCBuffer* subjectNames,
                                                 QIVASNBuffer& out) {
    if (subjectNames == nullptr) return TREL_S_BAD_ARGUMENT;
    out.clear();
    const crElement* cred = env->ccCred;
    if (QIVTRELCredManager::isExpired(cred) != TREL_S_SUCCESS) return TREL_S_CRED_EXPIRED;
    try {
        const char* containerName = cred->crContainer != nullptr ? cred->crContainer->name.c_str() : nullptr;
        if (containerName != nullptr && containerName[0] != '\0') {
            out.append(reinterpret_cast<const unsigned char*>(containerName), std::strlen(containerName));
            out.append(static_cast<unsigned char>('\n'));
        }
        const TRELKeyRecordList* records = keyDatabaseRecords(cred);

        // The list is text up to its length or its first NUL.
        const char* text = reinterpret_cast<const char*>(subjectNames->data());
        std::size_t length = text != nullptr ? strnlen(text, subjectNames->length()) : 0;
        std::size_t start = 0;
        // A list that is empty, or ends in a line feed, has no piece after it.
        while (start < length) {
            const char* lf = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
            std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - text) : length;
            std::string piece(text + start, end - start);
            // A subject name designates the record whose subject is that very
            // name: a prefix would pick another person's record. An empty
            // piece designates nobody.
            const TRELKeyRecord* found = nullptr;
            if (!piece.empty() && records != nullptr) {
                for (const TRELKeyRecord* record : *records) {
                    if (record != nullptr && piece == trelText(record->subjectDN)) {
                        found = record;
                        break;
                    }
                }
            }
            if (found == nullptr) return TREL_S_BAD_ARGUMENT;
            const char* label = trelText(found->label);
            out.append(reinterpret_cast<const unsigned char*>(label), std::strlen(label));
            if (lf == nullptr) break;
            out.append(static_cast<unsigned char>('\n'));
            start = end + 1;
        }
        return TREL_S_SUCCESS;
    } catch (const std::bad_alloc&) {
        return TREL_S_INTERNAL;
    }
}
