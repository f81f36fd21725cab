/*
 * Turns the contents of a SEQUENCE, SET or CHOICE into registered members and back, walking one
 * list of member pointers. For the first two, QIVASNObject::read and write handle the header and
 * call decode_content and encode_content here; a CHOICE has no header of its own and overrides
 * read and write instead. A failed decode clears the members, so no half-read value is left
 * behind. Members must be registered before anything is read or written.
 */
#include "platform/asn1/qivasncomposite.h"

#include <algorithm>

#include "platform/asn1/qivasnder.h"

int QIVASNComposite::register_child(QIVASNObject* child) {
    if (child == nullptr || child == this) return QIVASN_E_VALUE;
    // A member listed twice would be read into twice and written twice by a SEQUENCE.
    if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) return QIVASN_E_VALUE;
    m_children.push_back(child);
    return QIVASN_OK;
}

QIVASNObject* QIVASNComposite::get_child(unsigned index) const {
    return index < m_children.size() ? m_children[index] : nullptr;
}

bool QIVASNComposite::has_value() const {
    // A SEQUENCE of OPTIONAL members read from empty contents has none of them set, yet it is
    // present and is written back as 30 00; the flag tells it from one never filled in.
    if (m_decoded) return true;
    for (const QIVASNObject* c : m_children)
        if (c->is_set()) return true;
    return false;
}

void QIVASNComposite::clear() {
    for (QIVASNObject* c : m_children) c->clear();
    m_decoded = false;
}

int QIVASNSequence::decode_content(const unsigned char* content, std::size_t length) {
    QIVASNCBuffer rest(content, length);
    int rc = QIVASN_OK;
    for (QIVASNObject* c : m_children) {
        // Only the identifier octet decides, with no going back: for members A, B OPTIONAL, C and
        // input A C, B refuses C's identifier and is cleared, then C is tried on the same octet.
        // Once an OPTIONAL member takes the identifier, an error in its read fails the whole
        // SEQUENCE.
        if (!rest.empty() && c->accepts_tag(rest.data()[0])) {
            rc = c->read(rest);
            if (rc != QIVASN_OK) break;
        } else if (c->is_optional()) {
            c->clear();
        } else {
            rc = rest.empty() ? QIVASN_E_TRUNCATED : QIVASN_E_TAG;
            break;
        }
    }
    if (rc == QIVASN_OK && !rest.empty()) rc = QIVASN_E_TRAILING;
    if (rc != QIVASN_OK) {
        clear();
        return rc;
    }
    m_decoded = true;
    return QIVASN_OK;
}

int QIVASNSequence::encode_content(QIVASNBuffer& out) const {
    for (const QIVASNObject* c : m_children) {
        int rc = c->write(out);
        if (rc != QIVASN_OK) return rc;
    }
    return QIVASN_OK;
}

int QIVASNSet::decode_content(const unsigned char* content, std::size_t length) {
    QIVASNCBuffer rest(content, length);
    // Members come in any order (BER, X.690 8.11), each at most once.
    std::vector<bool> seen(m_children.size(), false);
    int rc = QIVASN_OK;
    while (rc == QIVASN_OK && !rest.empty()) {
        unsigned char t = rest.data()[0];
        // Stands when no unread member takes the identifier, so an unknown or repeated member ends
        // the loop.
        rc = QIVASN_E_TAG;
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (seen[i] || !m_children[i]->accepts_tag(t)) continue;
            rc = m_children[i]->read(rest);
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; rc == QIVASN_OK && i < m_children.size(); ++i) {
        if (seen[i]) continue;
        if (m_children[i]->is_optional())
            m_children[i]->clear();
        else
            rc = QIVASN_E_TRUNCATED;
    }
    if (rc != QIVASN_OK) {
        clear();
        return rc;
    }
    m_decoded = true;
    return QIVASN_OK;
}

int QIVASNSet::encode_content(QIVASNBuffer& out) const {
    // Members are written in place, in registration order, and then put in
    // DER order: their identifiers differ, so ordering the encodings orders
    // the tags. An absent OPTIONAL member writes nothing and takes no part.
    const std::size_t start = out.length();
    QIVASNInlineVector<std::size_t, 8> ends;
    for (const QIVASNObject* c : m_children) {
        int rc = c->write(out);
        if (rc != QIVASN_OK) return rc;
        const std::size_t end = out.length() - start;
        // A member that wrote nothing leaves the end where it was: sizes 3, 0 and 5 give ends 3
        // and 8, with no empty part between them.
        if (end != (ends.empty() ? 0 : ends[ends.size() - 1])) ends.push_back(end);
    }
    qivder::sortParts(out, start, ends.data(), ends.size(), security());
    return QIVASN_OK;
}

int QIVASNChoice::select(unsigned index) {
    if (index >= m_children.size()) return QIVASN_E_VALUE;
    m_selected = static_cast<int>(index);
    return QIVASN_OK;
}

int QIVASNChoice::read(QIVASNCBuffer& in) {
    clear();
    if (in.empty()) return QIVASN_E_TRUNCATED;
    unsigned char t = in.data()[0];
    int rc = QIVASN_E_TAG;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        QIVASNObject* c = m_children[i];
        if (!c->accepts_tag(t)) continue;
        // QIVASNObject::read advances `in` only on success, so after a failure the next
        // alternative starts at the same identifier.
        rc = c->read(in);
        if (rc == QIVASN_OK) {
            m_selected = static_cast<int>(i);
            return QIVASN_OK;
        }
        c->clear();
    }
    return rc;
}

int QIVASNChoice::write(QIVASNBuffer& out) const {
    // has_value() is false for a selection of -1, which therefore never reaches the index below.
    if (!has_value()) return is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
    return m_children[m_selected]->write(out);
}

bool QIVASNChoice::accepts_tag(unsigned char tag) const {
    for (const QIVASNObject* c : m_children)
        if (c->accepts_tag(tag)) return true;
    return false;
}

bool QIVASNChoice::has_value() const { return m_selected >= 0 && m_children[m_selected]->has_value(); }

void QIVASNChoice::clear() {
    QIVASNComposite::clear();
    m_selected = -1;
}

int qivasn_copy(const QIVASNObject& from, QIVASNObject& to) {
    if (&from == &to) return QIVASN_OK;
    if (!from.has_value()) {
        to.clear();
        return QIVASN_OK;
    }
    QIVASNBuffer der(from.security());
    int rc = from.write(der);
    // A failed write returns before `to` is touched, so its old value stays.
    if (rc != QIVASN_OK) return rc;
    return qivasn_decode_all(to, der.view());
}
