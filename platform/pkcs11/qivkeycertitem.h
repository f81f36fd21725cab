// The items a token offers: a certificate together with the private key that
// has the certificate's CKA_ID, labelled by the certificate's CKA_LABEL.
// Items are snapshots: label and certificate bytes are copied when the items
// are fetched; the key refers to the token object and is used through it.
#ifndef QIV_PKCS11_QIVKEYCERTITEM_H
#define QIV_PKCS11_QIVKEYCERTITEM_H

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/crypto/qivkrykey.h"
#include "platform/crypto/qivkrytoken.h"
#include "platform/sys/qivbuffer.h"

class QIVASNUTF8String;
class QIVASNx509Certificate;

// Something a store holds under a label.
class QIVStoreItem {
public:
    // `label`: UTF-8 bytes without a terminating NUL.
    explicit QIVStoreItem(QIVBuffer label) : m_label(std::move(label)) {}
    virtual ~QIVStoreItem() = default;

    // Sets `out` to the label. Throws QIVASNException (QIVPKCS11_E_TOKEN)
    // when the label is not UTF-8; the token layer hands out no such item.
    void getLabel(QIVASNUTF8String& out) const;

private:
    QIVBuffer m_label;
};

class QIVKeyCertItem : public QIVStoreItem {
public:
    QIVKeyCertItem(QIVBuffer label, QIVBuffer certificateDER, std::shared_ptr<const QIVKRYTokenKeyOps> key);

    // Decodes the certificate's DER (exactly one certificate, nothing after
    // it) into `out` with its read(). Throws QIVASNException
    // (QIVPKCS11_E_TOKEN) when it does not decode; the token layer hands out
    // no such item.
    void getCertificate(QIVASNx509Certificate& out) const;

    // The private key, a token key that signs and decrypts on the token.
    // It holds the token's session and module, so it (and every copy) stays
    // usable after the item, the token object and the connection are gone.
    QIVKRYKey getKey() const { return m_key; }

private:
    QIVBuffer m_certificate;
    QIVKRYKey m_key;
};

// An owning, ordered collection of items.
class QIVKeyCertItemContainer {
public:
    std::size_t size() const { return m_items.size(); }
    // Position `index` below size().
    QIVKeyCertItem& operator[](std::size_t index) { return *m_items[index]; }
    const QIVKeyCertItem& operator[](std::size_t index) const { return *m_items[index]; }

    void push_back(std::unique_ptr<QIVKeyCertItem> item) { m_items.push_back(std::move(item)); }

private:
    std::vector<std::unique_ptr<QIVKeyCertItem>> m_items;
};

#endif
