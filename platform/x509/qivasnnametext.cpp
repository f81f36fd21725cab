// Name text forms: RFC 2253 in both directions, RFC 1779 output.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/asn1/qivasnder.h"
#include "platform/asn1/qivasnprimitive.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnnamestring.h"
#include "platform/x509/qivasnx500name.h"

namespace qivname {
namespace {

// PRINTABLE and IA5 are preferences: setString uses UTF8String when the characters do not fit
// them.
enum StringKind { UTF8, PRINTABLE, IA5 };

struct Keyword {
    const char* name;
    const char* oid;
    bool in1779;  // one of the keywords RFC 1779 defines
    StringKind kind;
};

// RFC 2253 section 2.3 keywords, and the common ones for the serial number,
// domain component and e-mail address.
const Keyword kKeywords[] = {
    {"CN", "2.5.4.3", true, UTF8},
    {"C", "2.5.4.6", true, PRINTABLE},
    {"L", "2.5.4.7", true, UTF8},
    {"ST", "2.5.4.8", true, UTF8},
    {"O", "2.5.4.10", true, UTF8},
    {"OU", "2.5.4.11", true, UTF8},
    {"STREET", "2.5.4.9", true, UTF8},
    {"SERIALNUMBER", "2.5.4.5", false, PRINTABLE},
    {"DC", "0.9.2342.19200300.100.1.25", false, IA5},
    {"UID", "0.9.2342.19200300.100.1.1", false, UTF8},
    {"EMAILADDRESS", "1.2.840.113549.1.9.1", false, IA5},
};

std::string dotted(const QIVASNObjectID& oid) {
    std::string s;
    for (unsigned long a : oid.arcs()) {
        if (!s.empty()) s += '.';
        s += std::to_string(a);
    }
    return s;
}

const Keyword* byOid(const std::string& oid) {
    for (const Keyword& k : kKeywords)
        if (oid == k.oid) return &k;
    return nullptr;
}

// Only the input is folded to upper case, so the names in the table must be upper case: "cn" finds
// "CN".
const Keyword* byName(const std::string& name) {
    for (const Keyword& k : kKeywords) {
        if (name.size() != std::strlen(k.name)) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]) == k.name[i];
        if (same) return &k;
    }
    return nullptr;
}

const char kHex[] = "0123456789ABCDEF";

// A line feed becomes \0A, which pair() reads back as one byte.
void hexEscape(std::string& out, unsigned char c) {
    out += '\\';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Bytes from 0x80 up do not count, so multi-byte UTF-8 characters are written as they are.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string escape2253(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        // Control characters go first because strchr matches its own terminator for a NUL, which
        // would then be written raw after a backslash.
        if (isControl(c)) {
            hexEscape(out, c);
        } else if (std::strchr(",=+\"\\<>;", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == v.size() && c == ' ')) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The whole value is scanned before anything is written, since the opening quote comes first.
// Inside quotes only the quote and the backslash need escaping: the text a "b" becomes "a \"b\"".
std::string quote1779(const std::string& v) {
    bool quote = v.empty() || v.front() == ' ' || v.back() == ' ';
    for (unsigned char c : v)
        if (std::strchr(",=+<>#;\"\\", c) != nullptr) quote = true;
    std::string out;
    if (quote) out += '"';
    for (unsigned char c : v) {
        if (isControl(c)) {
            hexEscape(out, c);
        } else {
            if (quote && (c == '"' || c == '\\')) out += '\\';
            out += static_cast<char>(c);
        }
    }
    if (quote) out += '"';
    return out;
}

std::string hexValue(const QIVASNAny& value) {
    QIVASNCBuffer der;
    std::string out = "#";
    if (value.get_value(der) != QIVASN_OK) return out;
    for (std::size_t i = 0; i < der.length(); ++i) {
        out += kHex[der.data()[i] >> 4];
        out += kHex[der.data()[i] & 15];
    }
    return out;
}

std::string formatAttribute(const QIVASNAttributeTypeAndValue& ava, bool syntax1779) {
    std::string oid = dotted(ava.type);
    const Keyword* k = byOid(oid);
    std::string out;
    // An e-mail address attribute is written as EMAILADDRESS= in RFC 2253 form but as
    // OID.1.2.840.113549.1.9.1= in RFC 1779 form, which lacks that keyword.
    if (k != nullptr && (!syntax1779 || k->in1779))
        out = k->name;
    else
        out = (syntax1779 ? "OID." : "") + oid;
    out += '=';
    std::string utf8;
    // RFC 2253 2.4: a type in dotted form takes its value as hex; RFC 1779
    // writes text values of any type.
    bool text = (k != nullptr || syntax1779) && valueToUtf8(ava.value, utf8);
    // A value that does not convert to text is also written as hex, even under a known keyword.
    if (!text) return out + hexValue(ava.value);
    return out + (syntax1779 ? quote1779(utf8) : escape2253(utf8));
}

// Parser ----------------------------------------------------------------

[[noreturn]] void syntaxError() {
    throw QIVASNException(__FILE__, __LINE__, QIVASN_E_VALUE, "distinguished name text is not valid");
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Parsed {
    QIVASNObjectID type;
    QIVASNAny value;
};

// A single pass over the text with one cursor. run() splits it into RDNs, attribute() reads a type
// and its value, and the value goes through hexString, quoted or plain depending on its first
// character. The text needs no terminator: the cursor is compared with the end before a byte is
// read. Bad syntax leaves by exception, so the helpers have no error results to pass on.
class Parser {
public:
    Parser(const unsigned char* p, std::size_t n) : m_p(p), m_end(p + n) {}

    std::vector<std::vector<Parsed>> run() {
        std::vector<std::vector<Parsed>> rdns;
        skipSpaces();
        // Empty or blank text is a name without RDNs, not an error.
        if (m_p == m_end) return rdns;
        rdns.emplace_back();
        for (;;) {
            // A separator always leads back here, so another attribute must follow it: "CN=a,"
            // fails in attribute() on the empty type.
            rdns.back().emplace_back();
            attribute(rdns.back().back());
            skipSpaces();
            if (m_p == m_end) break;
            unsigned char sep = *m_p++;
            // A plus keeps the current RDN open: "CN=a+OU=b,O=c" gives two RDNs, the first with
            // two attributes.
            if (sep == '+') {
            } else if (sep == ',' || sep == ';') {
                rdns.emplace_back();
            } else {
                syntaxError();
            }
            skipSpaces();
        }
        return rdns;
    }

private:
    void skipSpaces() {
        while (m_p != m_end && *m_p == ' ') ++m_p;
    }

    void attribute(Parsed& out) {
        std::string type;
        while (m_p != m_end && (std::isalnum(*m_p) || *m_p == '.' || *m_p == '-')) type += static_cast<char>(*m_p++);
        skipSpaces();
        if (type.empty() || m_p == m_end || *m_p != '=') syntaxError();
        ++m_p;
        skipSpaces();
        // A bare "OID." is too short to be stripped and then fails in setOid, as it does not start
        // with a digit.
        if (type.size() > 4 && (type.compare(0, 4, "OID.") == 0 || type.compare(0, 4, "oid.") == 0))
            type = type.substr(4);
        StringKind kind = UTF8;
        const Keyword* k = byName(type);
        std::string oidText = k != nullptr ? k->oid : type;
        if (k != nullptr) kind = k->kind;
        setOid(out.type, oidText);
        if (k == nullptr) {
            const Keyword* known = byOid(oidText);
            if (known != nullptr) kind = known->kind;
        }
        if (m_p != m_end && *m_p == '#') {
            ++m_p;
            hexString(out.value);
        } else {
            std::string v = m_p != m_end && *m_p == '"' ? quoted() : plain();
            setString(out.value, v, kind);
        }
    }

    static void setOid(QIVASNObjectID& oid, const std::string& text) {
        std::vector<unsigned long> arcs;
        std::size_t i = 0;
        while (i < text.size()) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) syntaxError();
            unsigned long v = 0;
            std::size_t start = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                v = v * 10 + static_cast<unsigned long>(text[i] - '0');
                if (v > 0xffffffffUL || i - start > 10) syntaxError();
                ++i;
            }
            // An arc "0" is fine but "06" is refused. With one spelling per OID, the text
            // comparison in byOid cannot miss a known type.
            if (text[start] == '0' && i - start > 1) syntaxError();
            arcs.push_back(v);
            // Steps over the dot and refuses one at the end, as in "2.5."; in "2..5" the second
            // dot fails the digit test of the next round.
            if (i < text.size() && (text[i++] != '.' || i == text.size())) syntaxError();
        }
        // DER packs the first two arcs into one number, 40 times the first plus the second. The
        // limit of 40 keeps that unambiguous: 1.40 would give 80, the same as 2.0.
        if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) syntaxError();
        oid.set_value(arcs.data(), static_cast<unsigned>(arcs.size()));
    }

    // Reads digit pairs up to the first character that is not a hex digit, which run() then
    // requires to be a separator, after optional blanks. An odd digit count or an empty string is
    // an error.
    void hexString(QIVASNAny& value) {
        std::vector<unsigned char> der;
        while (m_p != m_end && hexDigit(*m_p) >= 0) {
            if (m_end - m_p < 2 || hexDigit(m_p[1]) < 0) syntaxError();
            der.push_back(static_cast<unsigned char>(hexDigit(m_p[0]) * 16 + hexDigit(m_p[1])));
            m_p += 2;
        }
        if (der.empty() || value.set_value(der.data(), der.size()) != QIVASN_OK) syntaxError();
    }

    // A backslash pair: an escaped character or two hex digits.
    void pair(std::string& v) {
        // The cursor stands on the backslash on entry and after the whole pair on return.
        ++m_p;
        if (m_p == m_end) syntaxError();
        // Hex is tried first, without conflict, as none of the characters that may be escaped is a
        // hex digit. A pair adds one byte, so \C3\A9 takes two calls to build one UTF-8 character.
        int hi = hexDigit(*m_p);
        if (hi >= 0) {
            if (m_end - m_p < 2 || hexDigit(m_p[1]) < 0) syntaxError();
            v += static_cast<char>(hi * 16 + hexDigit(m_p[1]));
            m_p += 2;
            return;
        }
        // The test for 0 is needed because strchr would find a NUL in the list, at its terminator.
        if (*m_p == 0 || std::strchr(",=+<>#;\"\\ ", *m_p) == nullptr) syntaxError();
        v += static_cast<char>(*m_p++);
    }

    // Called on the opening quote and leaves the cursor after the closing one. Separators and
    // blanks between them belong to the value, so "a, b" stays one value; text that ends before
    // the closing quote is an error.
    std::string quoted() {
        std::string v;
        ++m_p;
        for (;;) {
            if (m_p == m_end) syntaxError();
            if (*m_p == '"') break;
            if (*m_p == '\\')
                pair(v);
            else
                v += static_cast<char>(*m_p++);
        }
        ++m_p;
        return v;
    }

    std::string plain() {
        std::string v;
        std::size_t keep = 0;  // length up to the last character that was not an unescaped blank
        // A raw NUL ends the loop too, since strchr matches its terminator, and run() then rejects
        // it as a separator.
        while (m_p != m_end && std::strchr(",+;", *m_p) == nullptr) {
            if (*m_p == '\\') {
                pair(v);
                keep = v.size();
            } else if (*m_p == '"' || *m_p == '<' || *m_p == '>' || *m_p == '=' ||
                       (*m_p == '#' && v.empty())) {
                syntaxError();
            } else {
                v += static_cast<char>(*m_p++);
                if (v.back() != ' ') keep = v.size();
            }
        }
        v.resize(keep);
        return v;
    }

    // Chooses the tag, then builds the DER by hand: "US" for the country becomes 13 02 55 53. A
    // country value with an "@" does not fit PrintableString and falls back to UTF8String.
    static void setString(QIVASNAny& value, const std::string& v, StringKind kind) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v.data());
        unsigned char tag = qivasn_tag::UTF8_STRING;
        if (kind == PRINTABLE && qivasn_check_string(qivasn_tag::PRINTABLE_STRING, bytes, v.size()) == QIVASN_OK)
            tag = qivasn_tag::PRINTABLE_STRING;
        else if (kind == IA5 && qivasn_check_string(qivasn_tag::IA5_STRING, bytes, v.size()) == QIVASN_OK)
            tag = qivasn_tag::IA5_STRING;
        // Checks the fallback as well, because hex escapes can put arbitrary bytes into the value.
        if (qivasn_check_string(tag, bytes, v.size()) != QIVASN_OK) syntaxError();
        QIVASNBuffer der;
        qivder::writeHeader(der, tag, v.size());
        der.append(bytes, v.size());
        if (value.set_value(der.data(), der.length()) != QIVASN_OK) syntaxError();
    }

    // The next byte to read. Both pointers lead into the caller's text, which must outlive the
    // parser.
    const unsigned char* m_p;
    const unsigned char* m_end;
};

}  // namespace

// With three RDNs and reverse false the indexes run 2, 1, 0. A name without RDNs gives empty text,
// which parseName reads back as an empty name.
std::string formatName(const QIVASNx500Name& name, bool syntax1779, bool reverse) {
    std::string out;
    unsigned n = name.get_child_count();
    for (unsigned k = 0; k < n; ++k) {
        const QIVASNRDN* rdn = name.get(reverse ? k : n - 1 - k);
        if (k != 0) out += syntax1779 ? ", " : ",";
        for (unsigned i = 0; i < rdn->get_child_count(); ++i) {
            if (i != 0) out += syntax1779 ? " + " : "+";
            out += formatAttribute(*rdn->get(i), syntax1779);
        }
    }
    return out;
}

void parseName(const unsigned char* text, std::size_t length, bool reverse, QIVASNx500Name& name) {
    // Null text is allowed with length 0 and then means the empty name.
    if (text == nullptr && length != 0) syntaxError();
    std::vector<std::vector<Parsed>> rdns = Parser(text, length).run();
    // The parts are gathered here first, so a syntax error in the text is thrown before the
    // caller's name is touched.
    QIVASNx500Name built;
    for (std::size_t k = 0; k < rdns.size(); ++k) {
        // With reverse false the last RDN of the text is added first: "CN=a,O=b" puts O before CN
        // in the DER.
        std::vector<Parsed>& attrs = rdns[reverse ? k : rdns.size() - 1 - k];
        QIVASNRDN* rdn = built.add_child();
        for (Parsed& p : attrs) {
            QIVASNAttributeTypeAndValue* ava = rdn->add_child();
            ava->type = p.type;
            ava->value = p.value;
        }
    }
    // Through DER, so the attributes of each RDN take their DER order.
    if (qivasn_copy(built, name) != QIVASN_OK) syntaxError();
}

}  // namespace qivname

// Appends to out without clearing it, last RDN first, in the syntax chosen by m_syntax1779. A name
// without a value leaves out as it was.
int QIVASNx500Name::get_value_UTF8(QIVASNBuffer& out) const {
    if (!has_value()) return QIVASN_E_EMPTY;
    std::string text = qivname::formatName(*this, m_syntax1779, false);
    out.append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return QIVASN_OK;
}
