/*
 * Builds X.500 names from attributes grouped into RDNs, and compares two names without regard to
 * how their text was encoded. For a comparison, rdnKeys turns each RDN into a sorted list of
 * MatchKey entries, and compare() walks the two names RDN by RDN until the lists differ. The order
 * of RDNs therefore counts, while the order of attributes inside one RDN does not.
 */
#include "platform/x509/qivasnx500name.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/x509/qivasnnamestring.h"

QIVASNAttributeTypeAndValue::QIVASNAttributeTypeAndValue(QIVASNSecurityType security) : QIVASNSequence(security) {
    register_child(&type);
    register_child(&value);
}

QIVASNAttributeTypeAndValue::QIVASNAttributeTypeAndValue(const QIVASNAttributeTypeAndValue& other)
    : QIVASNSequence(other, QIVASNCopy{}), type(other.type), value(other.value) {
    // Registration takes addresses, so the copy has to register its own members rather than share
    // those of `other`.
    register_child(&type);
    register_child(&value);
}

int QIVASNRDN::decode_content(const unsigned char* content, std::size_t length) {
    if (length == 0) {
        // Clears before failing, so that attributes from an earlier read don't remain after the
        // error.
        clear();
        return QIVASN_E_VALUE;
    }
    return QIVASNSetOf::decode_content(content, length);
}

// Marked valid at once because a name with no RDN is a legal value, not a missing one.
QIVASNx500Name::QIVASNx500Name(QIVASNSecurityType security) : QIVASNSequenceOf(security) { set_value_valid(); }

QIVASNx500Name::QIVASNx500Name(const QIVASNx500Name& other)
    : QIVASNSequenceOf(other), m_syntax1779(other.m_syntax1779) {}

QIVASNx500Name& QIVASNx500Name::operator=(const QIVASNx500Name& other) {
    if (this != &other) {
        qivasn_copy(other, *this);
        m_syntax1779 = other.m_syntax1779;
    }
    return *this;
}

namespace {
// One attribute in comparison form: its type, whether the value is text,
// and the text's match form or the value's DER.
struct MatchKey {
    QIVASNObjectID::Content type;
    bool text;
    std::string value;

    // Orders by the same three fields that operator== tests, so sorting and equality agree on
    // which keys are the same.
    bool operator<(const MatchKey& o) const {
        if (type != o.type) return type < o.type;
        if (text != o.text) return text < o.text;
        return value < o.value;
    }
    bool operator==(const MatchKey& o) const { return type == o.type && text == o.text && value == o.value; }
};

std::vector<MatchKey> rdnKeys(const QIVASNRDN& rdn) {
    std::vector<MatchKey> keys;
    for (unsigned i = 0; i < rdn.get_child_count(); ++i) {
        const QIVASNAttributeTypeAndValue* ava = rdn.get(i);
        MatchKey k;
        k.type = ava->type.content();
        std::string utf8;
        k.text = qivname::valueToUtf8(ava->value, utf8);
        if (k.text) {
            k.value = qivname::matchForm(utf8);
        } else {
            QIVASNCBuffer der;
            if (ava->value.get_value(der) == QIVASN_OK)
                k.value.assign(reinterpret_cast<const char*>(der.data()), der.length());
        }
        keys.push_back(std::move(k));
    }
    // Sorting makes an RDN holding attributes A and B equal to one holding B and A; a repeated
    // attribute still counts, since the lists keep duplicates.
    std::sort(keys.begin(), keys.end());
    return keys;
}
}  // namespace

int QIVASNx500Name::compare(const QIVASNx500Name& other) const {
    unsigned n = get_child_count(), m = other.get_child_count();
    // The shorter name sorts first whatever it contains: 2 RDNs against 3 gives -1 with no values
    // compared.
    if (n != m) return n < m ? -1 : 1;
    for (unsigned i = 0; i < n; ++i) {
        std::vector<MatchKey> a = rdnKeys(*get(i)), b = rdnKeys(*other.get(i));
        if (a == b) continue;
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? -1 : 1;
    }
    return 0;
}
