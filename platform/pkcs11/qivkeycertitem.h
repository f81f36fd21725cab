// The items a token offers: a certificate together with the private key that
// has the certificate's CKA_ID, labelled by the certificate's CKA_LABEL.
// Items are snapshots: label and certificate bytes are copied when the items
// are fetched; the key refers to the token object and is used through it.
#ifndef QIV_PKCS11_QIVKEYCERTITEM_H
#define QIV_PKCS11_QIVKEYCERTITEM_H

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/crypto/qivkrytoken.h"
#include "platform/sys/qivbuffer.h"

// Something a store holds under a label.
class QIVStoreItem {
public:
    explicit QIVStoreItem(QIVBuffer label) : m_label(std::move(label)) {}
    virtual ~QIVStoreItem() = default;

    // The label's UTF-8 bytes as the store holds them (no terminating NUL).
    const QIVBuffer& getLabelBytes() const { return m_label; }

private:
    QIVBuffer m_label;
};

class QIVKeyCertItem : public QIVStoreItem {
public:
    QIVKeyCertItem(QIVBuffer label, QIVBuffer certificateDER, std::shared_ptr<const QIVKRYTokenKeyOps> key);

    // The certificate's DER as the token holds it; the view is valid while
    // the item lives.
    QIVASNCBuffer getCertificateDER() const { return m_certificate.get(); }

    // The private key, working through the token. It holds the token's
    // session and module, so it stays usable after the item, the token
    // object and the connection are gone.
    const std::shared_ptr<const QIVKRYTokenKeyOps>& getTokenKey() const { return m_key; }

private:
    QIVBuffer m_certificate;
    std::shared_ptr<const QIVKRYTokenKeyOps> m_key;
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
