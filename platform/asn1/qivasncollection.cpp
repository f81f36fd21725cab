#include "platform/asn1/qivasncollection.h"

#include <algorithm>
#include <memory>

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
    m_children.erase(m_children.begin() + index);
    return QIVASN_OK;
}

void QIVASNCollection::clear() {
    destroy_elements();
    m_decoded = false;
}

int QIVASNCollection::decode_content(const unsigned char* content, std::size_t length) {
    destroy_elements();
    m_decoded = false;
    QIVASNCBuffer rest(content, length);
    const unsigned char* prev = nullptr;
    std::size_t prevLength = 0;
    while (!rest.empty()) {
        std::unique_ptr<QIVASNObject> e(create_element());
        const unsigned char* start = rest.data();
        int rc = e->read(rest);
        std::size_t used = static_cast<std::size_t>(rest.data() - start);
        if (rc == QIVASN_OK && sorted() && prev != nullptr &&
            qivder::compareEncodings(prev, prevLength, start, used) > 0)
            rc = QIVASN_E_VALUE;
        if (rc != QIVASN_OK) {
            destroy_elements();
            return rc;
        }
        m_children.push_back(e.release());
        prev = start;
        prevLength = used;
    }
    m_decoded = true;
    return QIVASN_OK;
}

int QIVASNCollection::encode_content(QIVASNBuffer& out) const {
    // One element (a name's RDN, nearly always) is in order by itself.
    if (!sorted() || m_children.size() < 2) {
        for (const QIVASNObject* e : m_children) {
            int rc = e->write(out);
            if (rc != QIVASN_OK) return rc;
        }
        return QIVASN_OK;
    }
    if (out.is_measuring()) return qivasn_measure_parts(m_children, out);
    std::vector<QIVASNBuffer> parts;
    parts.reserve(m_children.size());
    for (const QIVASNObject* e : m_children) {
        parts.emplace_back(security());
        int rc = e->write(parts.back());
        if (rc != QIVASN_OK) return rc;
    }
    std::stable_sort(parts.begin(), parts.end(), [](const QIVASNBuffer& a, const QIVASNBuffer& b) {
        return qivder::compareEncodings(a.data(), a.length(), b.data(), b.length()) < 0;
    });
    for (const QIVASNBuffer& p : parts) out.append(p.view());
    return QIVASN_OK;
}
