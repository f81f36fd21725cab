#include "platform/asn1/qivasncollection.h"

#include <memory>

#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasnder.h"

QIVASNCollection::QIVASNCollection(const QIVASNCollection& other, QIVASNCopy c)
    : QIVASNComposite(other, c), m_validEmpty(other.m_validEmpty) {}

void QIVASNCollection::copy_elements(const QIVASNCollection& other) {
    // Elements are copied through their DER; the element types are the
    // same, so each encoding reads back.
    for (const QIVASNObject* e : other.m_children) {
        std::unique_ptr<QIVASNObject> copy(create_element());
        if (qivasn_copy(*e, *copy) != QIVASN_OK) continue;
        m_children.push_back(copy.release());
    }
}

QIVASNCollection::~QIVASNCollection() { destroy_elements(); }

void QIVASNCollection::destroy_elements() {
    for (QIVASNObject* e : m_children) delete e;
    m_children.clear();
}

QIVASNObject* QIVASNCollection::add_element() {
    std::unique_ptr<QIVASNObject> e(create_element());
    if (register_child(e.get()) != QIVASN_OK) return nullptr;
    return e.release();
}

int QIVASNCollection::delete_child(unsigned index) {
    if (index >= m_children.size()) return QIVASN_E_VALUE;
    delete m_children[index];
    m_children.erase(index);
    return QIVASN_OK;
}

void QIVASNCollection::clear() {
    destroy_elements();
    m_decoded = false;
}

int QIVASNCollection::decode_content(const unsigned char* content, std::size_t length) {
    destroy_elements();
    m_decoded = false;
    // Elements are taken in the order they come, which for a SET OF need
    // not be DER's (BER, X.690 8.12): the order received is kept, and a
    // write puts them in DER order.
    QIVASNCBuffer rest(content, length);
    // Room for every element at once, made when the first has read: one
    // list of exactly their number rather than one that doubles (and is
    // copied) as they are read.
    const std::size_t expected = qivber::countEncodings(rest);
    while (!rest.empty()) {
        std::unique_ptr<QIVASNObject> e(create_element());
        int rc = e->read(rest);
        if (rc != QIVASN_OK) {
            destroy_elements();
            return rc;
        }
        if (m_children.empty()) m_children.reserve(expected);
        m_children.push_back(e.release());
    }
    m_decoded = true;
    return QIVASN_OK;
}

int QIVASNCollection::encode_content(QIVASNBuffer& out) const {
    // Elements are written in their own order, straight into `out`, so a
    // measuring pass and the write after it see them alike. DER orders a
    // SET OF by encoding: elements that are not already in that order (as
    // those read from DER are) are then rearranged where they lie.
    const std::size_t start = out.length();
    // Where each element ends, for the SET OF order only.
    QIVASNInlineVector<std::size_t, 8> ends;
    for (const QIVASNObject* e : m_children) {
        int rc = e->write(out);
        if (rc != QIVASN_OK) return rc;
        if (sorted()) ends.push_back(out.length() - start);
    }
    if (sorted()) qivder::sortParts(out, start, ends.data(), ends.size(), security());
    return QIVASN_OK;
}
