// Constructed types whose members are declared once, in wire order, by
// register_child(): reading and writing walk the same list, so the two
// directions cannot disagree.
//
// Members are sub-objects of the composite that registers them: the
// composite never owns nor copies them. A class that can be copied copies its
// members and registers its own (the base's copy constructor registers none).
#ifndef QIV_ASN1_QIVASNCOMPOSITE_H
#define QIV_ASN1_QIVASNCOMPOSITE_H

#include "platform/asn1/qivasnchildren.h"
#include "platform/asn1/qivasnobject.h"

// Selects the copying constructor of a composite base. Composites are not
// copyable by default (a member-wise copy would register no members); a
// copyable type copies its members, passes this tag to its base and
// registers its own members again.
struct QIVASNCopy {};

class QIVASNComposite : public QIVASNObject {
public:
    explicit QIVASNComposite(QIVASNSecurityType security = 0) : QIVASNObject(security) {}
    ~QIVASNComposite() override = default;
    QIVASNComposite(const QIVASNComposite&) = delete;
    QIVASNComposite& operator=(const QIVASNComposite&) = delete;

    // Appends `child` to the members, in encoding order. Returns 0, or
    // QIVASN_E_VALUE for a null child, the composite itself or a child that
    // is already registered.
    int register_child(QIVASNObject* child);
    virtual unsigned get_child_count() const { return static_cast<unsigned>(m_children.size()); }
    // The member at `index`, or null past the end.
    QIVASNObject* get_child(unsigned index) const;

    bool has_value() const override;
    void clear() override;

protected:
    QIVASNComposite(const QIVASNComposite& other, QIVASNCopy) : QIVASNObject(other), m_decoded(other.m_decoded) {}

    // The flag first: it takes room the base leaves over.
    bool m_decoded = false;  // a read succeeded: the (maybe empty) value is there
    QIVASNChildren m_children;
};

// SEQUENCE: members in registration order; an OPTIONAL member is absent when
// the next encoding is not one it reads.
class QIVASNSequence : public QIVASNComposite {
public:
    explicit QIVASNSequence(QIVASNSecurityType security = 0) : QIVASNComposite(security) {}
    unsigned char tag() const override { return qivasn_tag::SEQUENCE; }

protected:
    QIVASNSequence(const QIVASNSequence& other, QIVASNCopy c) : QIVASNComposite(other, c) {}
    int decode_content(const unsigned char* content, std::size_t length) override;
    int encode_content(QIVASNBuffer& out) const override;
};

// SET: each member at most once. The writer puts them in ascending tag
// order, as DER does; the reader takes any order, as BER allows.
class QIVASNSet : public QIVASNComposite {
public:
    explicit QIVASNSet(QIVASNSecurityType security = 0) : QIVASNComposite(security) {}
    unsigned char tag() const override { return qivasn_tag::SET; }

protected:
    QIVASNSet(const QIVASNSet& other, QIVASNCopy c) : QIVASNComposite(other, c) {}
    int decode_content(const unsigned char* content, std::size_t length) override;
    int encode_content(QIVASNBuffer& out) const override;
};

// CHOICE: the members are the alternatives, by registration index. Reading
// tries, in index order, each alternative that takes the next identifier; an
// alternative that fails is cleared before the next one is tried.
class QIVASNChoice : public QIVASNComposite {
public:
    explicit QIVASNChoice(QIVASNSecurityType security = 0) : QIVASNComposite(security) {}

    // Chooses alternative `index` for writing: 0, or QIVASN_E_VALUE past the end.
    int select(unsigned index);
    // The alternative chosen or read, or -1 when there is none.
    int selected() const { return m_selected; }
    QIVASNObject* get_selected() const { return m_selected < 0 ? nullptr : m_children[m_selected]; }

    int read(QIVASNCBuffer& in) override;
    int write(QIVASNBuffer& out) const override;
    bool accepts_tag(unsigned char tag) const override;
    bool has_value() const override;
    void clear() override;

protected:
    // The copy selects nothing until the concrete type has registered its
    // alternatives and calls copy_selection.
    QIVASNChoice(const QIVASNChoice& other, QIVASNCopy c) : QIVASNComposite(other, c) {}
    void copy_selection(const QIVASNChoice& other) { m_selected = other.m_selected; }

private:
    int m_selected = -1;
};

// Copies a value through its DER: `to` receives what `from` encodes, or is
// cleared when `from` holds no value. Returns the status of the write/read.
int qivasn_copy(const QIVASNObject& from, QIVASNObject& to);

#endif
