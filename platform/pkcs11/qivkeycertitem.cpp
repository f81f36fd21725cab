#include "platform/pkcs11/qivkeycertitem.h"

QIVKeyCertItem::QIVKeyCertItem(QIVBuffer label, QIVBuffer certificateDER,
                               std::shared_ptr<const QIVKRYTokenKeyOps> key)
    : QIVStoreItem(std::move(label)), m_certificate(std::move(certificateDER)), m_key(std::move(key)) {}
