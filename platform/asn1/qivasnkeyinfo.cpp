/*
 * Binds the fields of the key structures to QIVASNSequence by registering them in wire order,
 * which is all its reader and writer need. Registration stores addresses, so a copy constructor
 * copies the field values and then registers the new object's own fields.
 */
#include "platform/asn1/qivasnkeyinfo.h"

QIVASNSubjectPublicKeyInfo::QIVASNSubjectPublicKeyInfo(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&algorithm);
    register_child(&subjectPublicKey);
}

QIVASNSubjectPublicKeyInfo::QIVASNSubjectPublicKeyInfo(const QIVASNSubjectPublicKeyInfo& other)
    : QIVASNSequence(other, QIVASNCopy{}), algorithm(other.algorithm), subjectPublicKey(other.subjectPublicKey) {
    register_child(&algorithm);
    register_child(&subjectPublicKey);
}

QIVASNPrivateKeyInfo::QIVASNPrivateKeyInfo(QIVASNSecurityType security)
    : QIVASNSequence(security), privateKey(1) {
    // The SEQUENCE reader asks the registered member, here the tagged wrapper, whether it may be
    // absent: contents that end after privateKey then decode, with attributes cleared.
    attributes.set_optional(true);
    attributes->set_optional(true);
    register_child(&version);
    register_child(&privateKeyAlgorithm);
    register_child(&privateKey);
    register_child(&attributes);
}

QIVASNEncryptedPrivateKeyInfo::QIVASNEncryptedPrivateKeyInfo(QIVASNSecurityType security)
    : QIVASNSequence(security) {
    register_child(&encryptionAlgorithm);
    register_child(&encryptedData);
}

QIVASNEncryptedPrivateKeyInfo::QIVASNEncryptedPrivateKeyInfo(const QIVASNEncryptedPrivateKeyInfo& other)
    : QIVASNSequence(other, QIVASNCopy{}), encryptionAlgorithm(other.encryptionAlgorithm), encryptedData(other.encryptedData) {
    register_child(&encryptionAlgorithm);
    register_child(&encryptedData);
}
