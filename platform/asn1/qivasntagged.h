// Tagging wrappers: QIVASNExplicit<T, CLASS, NUMBER> is [NUMBER] EXPLICIT T
// and QIVASNImplicit<T, CLASS, NUMBER> is [NUMBER] IMPLICIT T, CLASS being
// the tag class (2 = context-specific). Each holds T as its only child and
// has a value exactly when T has one; an OPTIONAL field marks both the
// wrapper and the wrapped value optional.
#ifndef QIV_ASN1_QIVASNTAGGED_H
#define QIV_ASN1_QIVASNTAGGED_H

#include <type_traits>

#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasnchoiceof.h"
#include "platform/asn1/qivasncomposite.h"

template <class T, int CLASS, int NUMBER>
class QIVASNTagged : public QIVASNComposite {
    static_assert(CLASS >= 0 && CLASS <= 3 && NUMBER >= 0 && NUMBER < 31, "low tag numbers only");

public:
    explicit QIVASNTagged(QIVASNSecurityType security = 0) : QIVASNComposite(security) { register_child(&m_value); }
    QIVASNTagged(const QIVASNTagged& other) : QIVASNComposite(other, QIVASNCopy{}), m_value(other.m_value) {
        register_child(&m_value);
    }

    T& get() { return m_value; }
    const T& get() const { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }

    bool has_value() const override { return m_value.has_value(); }
    bool is_set() const override { return m_value.is_set(); }
    void clear() override { m_value.clear(); }

protected:
    static constexpr unsigned char kTag = static_cast<unsigned char>((CLASS << 6) | NUMBER);
    T m_value;
};

template <class T, int CLASS, int NUMBER>
class QIVASNExplicit : public QIVASNTagged<T, CLASS, NUMBER> {
    using Base = QIVASNTagged<T, CLASS, NUMBER>;

public:
    using Base::Base;
    unsigned char tag() const override { return Base::kTag | qivasn_tag::CONSTRUCTED; }

protected:
    int decode_content(const unsigned char* content, std::size_t length) override {
        QIVASNCBuffer rest(content, length);
        int rc = this->m_value.read(rest);
        if (rc == QIVASN_OK && !rest.empty()) rc = QIVASN_E_TRAILING;
        if (rc != QIVASN_OK) this->m_value.clear();
        return rc;
    }
    int encode_content(QIVASNBuffer& out) const override { return this->m_value.write(out); }
};

template <class T, int CLASS, int NUMBER>
class QIVASNImplicit : public QIVASNTagged<T, CLASS, NUMBER> {
    // An implicit tag replaces the identifier, so the type beneath must
    // have one of its own.
    static_assert(!std::is_base_of<QIVASNChoice, T>::value && !std::is_base_of<QIVASNChoiceOfBase, T>::value &&
                      !std::is_base_of<QIVASNAny, T>::value,
                  "an IMPLICIT tag cannot be put on a CHOICE or an ANY");
    using Base = QIVASNTagged<T, CLASS, NUMBER>;

public:
    using Base::Base;
    // The constructed bit is the wrapped type's.
    unsigned char tag() const override {
        return Base::kTag | (this->m_value.tag() & qivasn_tag::CONSTRUCTED);
    }

    // A string beneath reads its constructed form under this tag too.
    unsigned char segment_tag() const override { return this->m_value.segment_tag(); }

    int read(QIVASNCBuffer& in) override { return this->m_value.read_tagged(in, tag()); }
    int write(QIVASNBuffer& out) const override {
        if (!this->has_value()) return this->is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
        std::size_t start = out.length();
        int rc = this->m_value.write(out);
        if (rc != QIVASN_OK) return rc;
        // The wrapped value may decline to write (an optional, empty set).
        if (out.length() == start) return this->is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
        if (!out.is_measuring()) out.data()[start] = tag();
        return QIVASN_OK;
    }
};

#endif
