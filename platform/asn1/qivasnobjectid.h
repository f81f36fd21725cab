// OBJECT IDENTIFIER. Arcs are held as unsigned long but never exceed
// 2^32-1: decoding refuses larger ones.
//
// The identifier is held as its contents octets, which is all that reading,
// writing and comparing need; the arcs are made from them the first time
// they are asked for (identifiers set from arcs keep those from the start).
#ifndef QIV_ASN1_QIVASNOBJECTID_H
#define QIV_ASN1_QIVASNOBJECTID_H

#include <atomic>

#include "platform/asn1/qivasninline.h"
#include "platform/asn1/qivasnobject.h"

class QIVASNObjectID : public QIVASNObject {
public:
    explicit QIVASNObjectID(QIVASNSecurityType security = 0) : QIVASNObject(security) {}
    QIVASNObjectID(const unsigned long* arcs, unsigned count) { set_value(arcs, count); }
    QIVASNObjectID(const QIVASNObjectID& other);
    QIVASNObjectID& operator=(const QIVASNObjectID& other);
    ~QIVASNObjectID() override;

    // Sets the identifier from its arcs. Arrays that X.690 cannot encode (one
    // arc, a first arc above 2, a second arc of 40 or more under 0 or 1) are
    // encoded with the first two arcs folded as 40*a0+a1 all the same, so
    // this never fails.
    void set_value(const unsigned long* arcs, unsigned count);
    // Sets the identifier from DER content octets (no tag, no length).
    // Returns QIVASN_E_VALUE and leaves the object unchanged for empty
    // content, a truncated last subidentifier, a subidentifier padded with a
    // leading 0x80, or an arc above 2^32-1.
    int set_value(const unsigned char* content, unsigned length);

    // Points `arcs` at the object's own arcs (valid while it is unchanged).
    int get_value(unsigned long*& arcs, unsigned& count);
    int get_value(const unsigned long*& arcs, unsigned& count) const;
    // Appends the content octets.
    int get_value(QIVASNBuffer& content) const;

    typedef QIVASNInlineVector<unsigned long, 12> Arcs;
    typedef QIVASNInlineBytes Content;
    // The arcs (none without a value); valid while the object is unchanged.
    // Throws std::bad_alloc when they cannot be made.
    const Arcs& arcs() const;
    const Content& content() const { return m_content; }
    bool has_value() const override { return !m_content.empty(); }
    void clear() override;

    bool is_equal(const unsigned long* arcs, unsigned count) const;
    bool is_equal(const QIVASNObjectID& other) const { return m_content == other.m_content; }
    // Orders by content octets; 0 when equal.
    int compare(const QIVASNObjectID& other) const;
    using QIVASNObject::compare;

    unsigned char tag() const override { return qivasn_tag::OID; }

protected:
    int decode_content(const unsigned char* content, std::size_t length) override;
    int encode_content(QIVASNBuffer& out) const override;

private:
    void forgetArcs();

    Content m_content;
    // Made once, by the first reader that asks (readers may be on several
    // threads): null until then.
    mutable std::atomic<Arcs*> m_arcs{nullptr};
};

#endif
