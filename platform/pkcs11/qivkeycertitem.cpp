/*
 * Fills ASN.1 objects supplied by the caller from the label and certificate bytes a store item
 * holds, decoding them at each call and throwing QIVASNException when they are not valid.
 */
#include "platform/pkcs11/qivkeycertitem.h"

#include "platform/asn1/qivasnprimitive.h"
#include "platform/pkcs11/qivpkcs11error.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnx509certificate.h"

void QIVStoreItem::getLabel(QIVASNUTF8String& out) const {
    // An empty label is still a value: point at something.
    static const unsigned char none = 0;
    const unsigned char* bytes = m_label.getLength() != 0 ? m_label.getValue() : &none;
    if (out.set_value(bytes, m_label.getLength()) != QIVASN_OK)
        throw QIVASNException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "the item's label is not UTF-8");
}

QIVKeyCertItem::QIVKeyCertItem(QIVBuffer label, QIVBuffer certificateDER,
                               std::shared_ptr<const QIVKRYTokenKeyOps> key)
    : QIVStoreItem(std::move(label)), m_certificate(std::move(certificateDER)), m_key(std::move(key)) {}

void QIVKeyCertItem::getCertificate(QIVASNx509Certificate& out) const {
    // `in` is a local view that `read` moves forward, so the next call starts from the first byte
    // again; bytes left after the certificate count as a failure.
    QIVASNCBuffer in = m_certificate.get();
    if (out.read(in) != QIVASN_OK || !in.empty())
        throw QIVASNException(__FILE__, __LINE__, QIVPKCS11_E_TOKEN, "the item's certificate does not decode");
}
