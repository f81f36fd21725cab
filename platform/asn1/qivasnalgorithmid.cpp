/*
 * Keeps an algorithm identifier's two fields registered as children of their own sequence,
 * algorithm before parameters. A copy registers its own members; assignment copies only values,
 * because the target's registrations already point to its members.
 */
#include "platform/asn1/qivasnalgorithmid.h"

QIVASNAlgorithmID::QIVASNAlgorithmID(QIVASNSecurityType security) : QIVASNSequence(security) {
    parameters.set_optional(true);
    register_child(&algorithm);
    register_child(&parameters);
}

QIVASNAlgorithmID::QIVASNAlgorithmID(const QIVASNAlgorithmID& other)
    : QIVASNSequence(other, QIVASNCopy{}), algorithm(other.algorithm), parameters(other.parameters) {
    register_child(&algorithm);
    register_child(&parameters);
}

QIVASNAlgorithmID& QIVASNAlgorithmID::operator=(const QIVASNAlgorithmID& other) {
    algorithm = other.algorithm;
    parameters = other.parameters;
    m_decoded = other.m_decoded;
    return *this;
}
