// Primitive types that keep their DER contents octets as they are: INTEGER,
// OCTET STRING and the character strings, BIT STRING, BOOLEAN, NULL and the
// times. Each type only states which contents are valid DER for it; a
// failed read or set_value leaves the previous value in place.
#ifndef QIV_ASN1_QIVASNPRIMITIVE_H
#define QIV_ASN1_QIVASNPRIMITIVE_H

#include "platform/asn1/qivasnobject.h"

class QIVASNPrimitive : public QIVASNObject {
public:
    // A non-zero security type marks the contents as secret: they are wiped
    // whenever they are released.
    explicit QIVASNPrimitive(QIVASNSecurityType security = 0) : QIVASNObject(security) {}

    bool has_value() const override { return m_valid; }
    void clear() override;

    // The contents octets (empty when there is no value).
    QIVASNCBuffer content() const { return m_content.view(); }

protected:
    QIVASNPrimitive(const QIVASNPrimitive&) = default;
    QIVASNPrimitive& operator=(const QIVASNPrimitive&) = default;

    // 0 when `content` is a valid DER contents for the type.
    virtual int check_content(const unsigned char* content, std::size_t length) const = 0;
    // Checks and takes new contents.
    int assign(const unsigned char* content, std::size_t length);

    int decode_content(const unsigned char* content, std::size_t length) override { return assign(content, length); }
    int encode_content(QIVASNBuffer& out) const override;

    // The flag first: it takes room the base leaves over.
    bool m_valid = false;
    QIVASNInlineBytes m_content;
};

// INTEGER of any length, held as its minimal two's-complement contents.
class QIVASNInteger : public QIVASNPrimitive {
public:
    explicit QIVASNInteger(QIVASNSecurityType security = 0) : QIVASNPrimitive(security) {}

    void set_value(long value);
    // Sets the value from contents octets (big-endian two's complement).
    // QIVASN_E_VALUE for no bytes or a non-minimal encoding.
    int set_value(const unsigned char* bytes, unsigned long length);
    // QIVASN_E_EMPTY without a value, QIVASN_E_VALUE when it does not fit.
    int get_value(long& value) const;
    // Points at the contents octets (valid while the object is unchanged).
    int get_value(const unsigned char*& bytes, unsigned long& length) const;

    unsigned char tag() const override { return qivasn_tag::INTEGER; }

protected:
    int check_content(const unsigned char* content, std::size_t length) const override;
};

// OCTET STRING; the character string types below derive from it and differ
// only in their tag and the characters they allow.
class QIVASNOctetString : public QIVASNPrimitive {
public:
    explicit QIVASNOctetString(QIVASNSecurityType security = 0) : QIVASNPrimitive(security) {}

    // Returns QIVASN_E_VALUE (value unchanged) for bytes the type does not allow.
    int set_value(const unsigned char* bytes, unsigned long length);
    // Points at the bytes (valid while the object is unchanged); QIVASN_E_EMPTY without a value.
    int get_value(unsigned char*& bytes, unsigned long& length);
    int get_value(const unsigned char*& bytes, unsigned long& length) const;
    int get_value(QIVASNCBuffer& view) const;

    unsigned char tag() const override { return qivasn_tag::OCTET_STRING; }
    unsigned char segment_tag() const override { return qivasn_tag::OCTET_STRING; }

protected:
    int check_content(const unsigned char*, std::size_t) const override { return QIVASN_OK; }
};

// 0 when `bytes` are valid contents of the universal string type `tag`
// (UTF-8 well formed, PrintableString's characters, BMP of even length ...).
int qivasn_check_string(unsigned char tag, const unsigned char* bytes, std::size_t length);

template <unsigned char TAG>
class QIVASNString : public QIVASNOctetString {
public:
    explicit QIVASNString(QIVASNSecurityType security = 0) : QIVASNOctetString(security) {}
    unsigned char tag() const override { return TAG; }

protected:
    int check_content(const unsigned char* content, std::size_t length) const override {
        return qivasn_check_string(TAG, content, length);
    }
};

class QIVASNUTF8String : public QIVASNString<qivasn_tag::UTF8_STRING> {
public:
    using QIVASNString::QIVASNString;
};
class QIVASNPrintableString : public QIVASNString<qivasn_tag::PRINTABLE_STRING> {
public:
    using QIVASNString::QIVASNString;
};
// The label of a key-database record: UTF-8 text.
class QIVASNLabelString : public QIVASNUTF8String {
public:
    using QIVASNUTF8String::QIVASNUTF8String;
};

// BIT STRING: the bits as bytes, first bit in the high bit of the first
// byte, and the count (0 to 7) of unused bits in the last byte, which DER
// wants zero.
class QIVASNBitString : public QIVASNPrimitive {
public:
    explicit QIVASNBitString(QIVASNSecurityType security = 0) : QIVASNPrimitive(security) {}

    int set_value(const unsigned char* bits, unsigned long byteLength, unsigned unusedBits = 0);
    int get_value(const unsigned char*& bits, unsigned long& byteLength, unsigned& unusedBits) const;

    unsigned char tag() const override { return qivasn_tag::BIT_STRING; }
    unsigned char segment_tag() const override { return qivasn_tag::BIT_STRING; }

protected:
    int check_content(const unsigned char* content, std::size_t length) const override;
};

class QIVASNBoolean : public QIVASNPrimitive {
public:
    explicit QIVASNBoolean(QIVASNSecurityType security = 0) : QIVASNPrimitive(security) {}
    void set_value(bool value);
    int get_value(bool& value) const;
    unsigned char tag() const override { return qivasn_tag::BOOLEAN; }

protected:
    int check_content(const unsigned char* content, std::size_t length) const override;
};

class QIVASNNull : public QIVASNPrimitive {
public:
    explicit QIVASNNull(QIVASNSecurityType security = 0) : QIVASNPrimitive(security) {}
    // Gives the object its (only) value.
    void set_value() { m_valid = true; }
    unsigned char tag() const override { return qivasn_tag::NULL_; }

protected:
    int check_content(const unsigned char*, std::size_t length) const override {
        return length == 0 ? QIVASN_OK : QIVASN_E_VALUE;
    }
};

#endif
