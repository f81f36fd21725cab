// The search behind QIVPKCS11Token::getKeyCertItems: certificates, the RSA
// private keys that share their CKA_ID, and the attributes an item needs.
#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/pkcs11/qivpkcs11module.h"
#include "platform/pkcs11/qivpkcs11token.h"
#include "platform/pkcs11/qivpkcs11tokenkey.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnx509certificate.h"

namespace {

// Handles asked for per C_FindObjects call.
constexpr CK_ULONG kFindBatch = 32;
// More matching objects than any token holds: a search that goes on past
// this is a module that never reports the end.
constexpr std::size_t kMaxFoundObjects = std::size_t(1) << 16;
// Larger than any certificate, label, identifier or modulus a token keeps.
constexpr CK_ULONG kMaxAttributeBytes = CK_ULONG(1) << 20;

// Every object that matches `match`. The search is one operation of the
// session, so the caller holds the session's lock.
std::vector<CK_OBJECT_HANDLE> findObjects(const QIVPKCS11Session& session, CK_ATTRIBUTE* match, CK_ULONG count) {
    CK_FUNCTION_LIST* f = session.functions();
    CK_RV rv = f->C_FindObjectsInit(session.handle(), match, count);
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_FindObjectsInit", rv);
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[kFindBatch];
    CK_ULONG got = 0;
    while ((rv = f->C_FindObjects(session.handle(), batch, kFindBatch, &got)) == CKR_OK && got != 0) {
        // The count is the module's word; more than the batch holds, or no
        // end in sight, is a module gone wrong.
        if (got > kFindBatch || found.size() + got > kMaxFoundObjects) {
            rv = CKR_GENERAL_ERROR;
            break;
        }
        found.insert(found.end(), batch, batch + got);
    }
    // The search must end even when it failed, or the session stays busy.
    CK_RV final = f->C_FindObjectsFinal(session.handle());
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_FindObjects", rv);
    if (final != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_FindObjectsFinal", final);
    // Handle order is the module's own; sorting makes it repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// The value of one attribute. False when the object has no such attribute
// or keeps it secret; any other failure throws, a length no value can have
// or one that does not fit the room the token asked for included.
bool readAttribute(const QIVPKCS11Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   QIVBuffer& value) {
    CK_FUNCTION_LIST* f = session.functions();
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(session.handle(), object, &attribute, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return false;
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetAttributeValue", rv);
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
    if (attribute.ulValueLen > kMaxAttributeBytes)
        qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetAttributeValue", CKR_GENERAL_ERROR);
    const CK_ULONG room = attribute.ulValueLen;
    value.bytes().resize(room);
    attribute.pValue = value.getValue();
    rv = f->C_GetAttributeValue(session.handle(), object, &attribute, 1);
    if (rv == CKR_OK && attribute.ulValueLen > room) rv = CKR_GENERAL_ERROR;
    if (rv != CKR_OK) qivPkcs11Throw(QIVPKCS11_E_TOKEN, "C_GetAttributeValue", rv);
    value.bytes().resize(attribute.ulValueLen);
    return true;
}

// The RSA private key with the given CKA_ID and the size of its modulus; a
// null handle when there is none. Of several, the first by handle.
CK_OBJECT_HANDLE findPrivateKey(const QIVPKCS11Session& session, QIVBuffer& id, std::size_t& modulusBytes) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_ATTRIBUTE match[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_ID, id.getValue(), id.getLength()},
    };
    std::vector<CK_OBJECT_HANDLE> keys = findObjects(session, match, 3);
    if (keys.empty()) return CK_INVALID_HANDLE;
    QIVBuffer modulus;
    if (!readAttribute(session, keys.front(), CKA_MODULUS, modulus) || modulus.getLength() == 0)
        throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "the token hides an RSA key's modulus");
    // CKA_MODULUS is a big-endian integer; leading zero bytes do not count.
    std::size_t skip = 0;
    while (skip + 1 < modulus.getLength() && modulus.getValue()[skip] == 0) ++skip;
    modulusBytes = modulus.getLength() - skip;
    return keys.front();
}

// An item whose label or certificate its accessors would refuse is of no
// use to anyone; such objects are left out like any other non-item.
bool usable(const QIVKeyCertItem& item) {
    QIVASNUTF8String label;
    QIVASNx509Certificate certificate;
    try {
        item.getLabel(label);
        item.getCertificate(certificate);
    } catch (const QIVASNException&) {
        return false;
    }
    return true;
}

struct Found {
    QIVBuffer label;
    QIVBuffer id;
    QIVBuffer certificate;
    CK_OBJECT_HANDLE key;
    std::size_t modulusBytes;
};

}  // namespace

std::unique_ptr<QIVKeyCertItemContainer> QIVPKCS11Token::getKeyCertItems(unsigned long flags,
                                                                         const QIVASNNull&) const {
    // The only selection offered is "everything": flags 0 and a NULL.
    if (flags != 0) throw QIVException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "unsupported item selection");

    std::vector<Found> found;
    {
        std::lock_guard<std::mutex> hold(m_session->lock());
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        CK_ATTRIBUTE match[] = {
            {CKA_CLASS, &certClass, sizeof certClass},
            {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
        };
        for (CK_OBJECT_HANDLE certificate : findObjects(*m_session, match, 2)) {
            Found item{};
            // A certificate without an identifier cannot be paired, and one
            // without bytes is of no use.
            if (!readAttribute(*m_session, certificate, CKA_ID, item.id) || item.id.getLength() == 0) continue;
            if (!readAttribute(*m_session, certificate, CKA_VALUE, item.certificate) ||
                item.certificate.getLength() == 0)
                continue;
            item.key = findPrivateKey(*m_session, item.id, item.modulusBytes);
            if (item.key == CK_INVALID_HANDLE) continue;
            readAttribute(*m_session, certificate, CKA_LABEL, item.label);
            found.push_back(std::move(item));
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.label.bytes(), a.id.bytes(), a.certificate.bytes()) <
               std::tie(b.label.bytes(), b.id.bytes(), b.certificate.bytes());
    });

    auto items = std::make_unique<QIVKeyCertItemContainer>();
    for (Found& item : found) {
        auto key = std::make_shared<const QIVPKCS11TokenKey>(m_session, item.key, item.modulusBytes);
        auto made = std::make_unique<QIVKeyCertItem>(std::move(item.label), std::move(item.certificate), std::move(key));
        if (usable(*made)) items->push_back(std::move(made));
    }
    return items;
}
