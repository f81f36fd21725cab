// SET OF and SEQUENCE OF: composites whose members are created by the
// collection itself, one per element added or decoded, owned by it and
// destroyed with it.
//
// An empty collection has no value until it is marked valid while empty
// (set_value_valid), an element is added, or a read succeeds; a type whose
// empty value is legal marks itself in its constructor.
#ifndef QIV_ASN1_QIVASNCOLLECTION_H
#define QIV_ASN1_QIVASNCOLLECTION_H

#include "platform/asn1/qivasncomposite.h"

class QIVASNCollection : public QIVASNComposite {
public:
    explicit QIVASNCollection(QIVASNSecurityType security = 0) : QIVASNComposite(security) {}
    ~QIVASNCollection() override;

    // Creates an element, registers it at the end and returns it.
    QIVASNObject* add_element();
    // Removes and destroys the element at `index`: 0, or QIVASN_E_VALUE past the end.
    int delete_child(unsigned index);

    void set_value_valid() { m_validEmpty = true; }
    bool has_value() const override { return m_validEmpty || is_set(); }
    bool is_set() const override { return !m_children.empty() || m_decoded; }
    // Destroys every element.
    void clear() override;

protected:
    // Copies the flags only; the copy constructor of the concrete type then
    // calls copy_elements, once its create_element is callable.
    QIVASNCollection(const QIVASNCollection& other, QIVASNCopy c);
    void copy_elements(const QIVASNCollection& other);
    // A new, empty element of the collection's type.
    virtual QIVASNObject* create_element() const = 0;
    // SET OF: written in the DER order of the elements (X.690 11.6).
    virtual bool sorted() const = 0;

    int decode_content(const unsigned char* content, std::size_t length) override;
    int encode_content(QIVASNBuffer& out) const override;

private:
    void destroy_elements();
    bool m_validEmpty = false;
};

// Base of every SET OF: the elements are written in DER order; a read takes
// them in any order and keeps the order received.
class QIVASNSorted : public QIVASNCollection {
public:
    explicit QIVASNSorted(QIVASNSecurityType security = 0) : QIVASNCollection(security) {}
    unsigned char tag() const override { return qivasn_tag::SET; }

protected:
    QIVASNSorted(const QIVASNSorted& other, QIVASNCopy c) : QIVASNCollection(other, c) {}
    bool sorted() const override { return true; }
};

template <class T>
class QIVASNSetOf : public QIVASNSorted {
public:
    explicit QIVASNSetOf(QIVASNSecurityType security = 0) : QIVASNSorted(security) {}
    QIVASNSetOf(const QIVASNSetOf& other) : QIVASNSorted(other, QIVASNCopy{}) { copy_elements(other); }

    // The new element, or null when it could not be registered.
    T* add_child() { return static_cast<T*>(add_element()); }
    T* get(unsigned index) const { return static_cast<T*>(get_child(index)); }

protected:
    QIVASNObject* create_element() const override { return new T(); }
};

template <class T>
class QIVASNSequenceOf : public QIVASNCollection {
public:
    explicit QIVASNSequenceOf(QIVASNSecurityType security = 0) : QIVASNCollection(security) {}
    QIVASNSequenceOf(const QIVASNSequenceOf& other) : QIVASNCollection(other, QIVASNCopy{}) { copy_elements(other); }

    unsigned char tag() const override { return qivasn_tag::SEQUENCE; }
    T* add_child() { return static_cast<T*>(add_element()); }
    T* get(unsigned index) const { return static_cast<T*>(get_child(index)); }

protected:
    QIVASNObject* create_element() const override { return new T(); }
    bool sorted() const override { return false; }
};

#endif
