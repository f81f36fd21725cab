// Base of every ASN.1 type.
//
// read() decodes one DER encoding (identifier, length, contents) from the
// front of a view and advances the view past it; write() appends the DER
// encoding to a buffer. Both return 0 on success and one of the QIVASN_E_
// codes below otherwise. On failure:
//   - read() leaves the view where it was. A primitive keeps its previous
//     value; a composite is cleared (no child keeps a value that was decoded
//     on the way), so a failed read never leaves a half-decoded object.
//   - write() leaves the buffer as it was.
//
// A type states its identifier octet (tag()), how to decode its contents
// octets (decode_content) and how to encode them (encode_content); the base
// does the tag and length framing so that every type frames alike. CHOICE and
// ANY, which have no single identifier, override read() and write().
#ifndef QIV_ASN1_QIVASNOBJECT_H
#define QIV_ASN1_QIVASNOBJECT_H

#include <cstddef>
#include <vector>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/asn1/qivasnsegments.h"

enum QIVASNStatus : int {
    QIVASN_OK = 0,
    QIVASN_E_TRUNCATED = 1,   // the encoding runs past the end of its input, or a mandatory field is missing at the end
    QIVASN_E_TAG = 2,         // an unexpected or unsupported tag (also: no CHOICE alternative matches)
    QIVASN_E_LENGTH = 3,      // a length that is not minimal DER, indefinite, or too large
    QIVASN_E_VALUE = 4,       // contents that break the type's own rules (non-minimal INTEGER, bad time, unsorted SET OF ...)
    QIVASN_E_DEPTH = 5,       // nesting deeper than the reader allows (QIVASN_MAX_DEPTH)
    QIVASN_E_EMPTY = 6,       // a mandatory value that was never set (write), or a value asked for that is absent
    QIVASN_E_TRAILING = 7,    // bytes left over where none may follow
};

// Constructed encodings nest at most this deep; deeper input is refused with
// QIVASN_E_DEPTH instead of recursing without bound.
constexpr unsigned QIVASN_MAX_DEPTH = 64;

// Identifier octets of the universal types used by the model.
namespace qivasn_tag {
constexpr unsigned char BOOLEAN = 0x01, INTEGER = 0x02, BIT_STRING = 0x03, OCTET_STRING = 0x04,
                        NULL_ = 0x05, OID = 0x06, UTF8_STRING = 0x0c, SEQUENCE = 0x30, SET = 0x31,
                        NUMERIC_STRING = 0x12, PRINTABLE_STRING = 0x13, T61_STRING = 0x14,
                        IA5_STRING = 0x16, UTC_TIME = 0x17, GENERALIZED_TIME = 0x18,
                        VISIBLE_STRING = 0x1a, UNIVERSAL_STRING = 0x1c, BMP_STRING = 0x1e;
constexpr unsigned char CONSTRUCTED = 0x20;
}  // namespace qivasn_tag

class QIVASNObject {
public:
    explicit QIVASNObject(QIVASNSecurityType security = 0) : m_security(security) {}
    virtual ~QIVASNObject() = default;

    virtual int read(QIVASNCBuffer& in);
    virtual int write(QIVASNBuffer& out) const;

    // Decodes an encoding whose identifier octet is `tag` instead of the
    // type's own (the IMPLICIT tagging of the wrappers).
    int read_tagged(QIVASNCBuffer& in, unsigned char tag);

    // True when the next encoding, starting with identifier `tag`, is one
    // this object reads; a SEQUENCE uses it to tell an absent OPTIONAL member.
    // A string type also reads its constructed form (see segment_tag).
    virtual bool accepts_tag(unsigned char tag) const {
        return tag == this->tag() || (segment_tag() != 0 && tag == (this->tag() | qivasn_tag::CONSTRUCTED));
    }
    // The identifier octet of the type (0 for CHOICE and ANY, which have none).
    virtual unsigned char tag() const { return 0; }
    // For a string type, the identifier of the segments that its BER may
    // also be made of, in a constructed encoding of its own tag whose value
    // is the segments joined (X.690 8.7.3): OCTET STRING for the octet and
    // character strings, BIT STRING for the bit string. 0 for other types.
    virtual unsigned char segment_tag() const { return 0; }

    // True when the object holds a value to write. An OPTIONAL object without
    // one writes nothing; a mandatory one fails with QIVASN_E_EMPTY.
    virtual bool has_value() const = 0;
    // True when a value was set or read into the object. Differs from
    // has_value() only for a collection that is valid while empty: it has a
    // value, but does not make the composite around it hold one.
    virtual bool is_set() const { return has_value(); }
    // Forgets the value (composites: every child's value).
    virtual void clear() = 0;

    void set_optional(bool optional) { m_optional = optional; }
    bool is_optional() const { return m_optional; }
    QIVASNSecurityType security() const { return m_security; }

    // Orders two objects by their DER encodings; 0 when they are equal. An
    // object that cannot be encoded orders before any that can.
    int compare(const QIVASNObject& other) const;

protected:
    QIVASNObject(const QIVASNObject&) = default;
    QIVASNObject& operator=(const QIVASNObject&) = default;

    // Decodes the contents octets; on failure the object must be as before
    // (primitives) or cleared (composites).
    virtual int decode_content(const unsigned char* content, std::size_t length);
    // Appends the contents octets.
    virtual int encode_content(QIVASNBuffer& out) const;
    // Decodes a string value that came in two or more segments (X.690
    // 8.7.3), in order, each a view of the bytes read: by default they are
    // joined into memory of their own and decoded as one contents; a type
    // may keep them where they lie instead, and take the list over. For a
    // BIT STRING, each segment starts with its count of unused bits.
    virtual int decode_segment_list(std::vector<QIVASNCBuffer>& segments);

private:
    // Decodes the contents of a constructed string: segments of
    // segment_tag(), primitive (and, in a peer's BER, constructed in turn).
    int decode_segments(const unsigned char* content, std::size_t length);

    QIVASNSecurityType m_security;
    bool m_optional = false;
};

// Counts the nesting of constructed encodings being decoded on this thread.
// Entering beyond QIVASN_MAX_DEPTH fails; ok() tells whether entry succeeded.
class QIVASNDepthGuard {
public:
    QIVASNDepthGuard();
    ~QIVASNDepthGuard();
    QIVASNDepthGuard(const QIVASNDepthGuard&) = delete;
    QIVASNDepthGuard& operator=(const QIVASNDepthGuard&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// Decodes `in` into `object` and requires that nothing follows the encoding.
int qivasn_decode_all(QIVASNObject& object, QIVASNCBuffer in);

#endif
