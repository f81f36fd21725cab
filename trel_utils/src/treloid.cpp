/*
 * Object identifiers are kept here in three forms: gss descriptors holding DER content octets,
 * arrays of 32-bit arcs, and the platform's QIVASNObjectID, which does the encoding and decoding
 * between the other two. Conversions from gss go through decodeGss and then the arcs; conversions
 * to gss go the opposite way. One static table of descriptors backs the lookups by index, by
 * address and by value, and the mapping between quality of protection and algorithm. An arc array
 * must be initialised before any other call takes it, because clearing and refilling free the
 * pointer it holds.
 */
#include "trel_utils/src/treloid.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "trel_status.h"
#include "platform/asn1/qivasnobjectid.h"

namespace {

// One identifier as it stands in the table, without the DER tag and length octets.
struct OIDEntry {
    const char* bytes;  // content octets; the literal's NUL follows them
    // Counts the content octets only; the literal's NUL is left out, so entry 0 has 6.
    OM_uint32 length;
};

// An entry's position is its public index, so entries must not be reordered and makeDesc must be
// called for each of them below. The first octet packs two arcs as 40 * first + second: 0x2a is
// 42, giving 1.2. Larger arcs use seven bits per octet with the high bit set on all but the last:
// 86 48 is 6 * 128 + 72 = 840.
const OIDEntry kEntries[TREL_OID_COUNT] = {
    {"\x2b\x06\x01\x05\x06\x04", 6},  // 0: 1.3.6.1.5.6.4
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01", 10},  // 1: 1.2.840.113554.1.2.1.1
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x02", 10},  // 2: 1.2.840.113554.1.2.1.2
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x03", 10},  // 3: 1.2.840.113554.1.2.1.3
    {"\x2b\x06\x01\x05\x06\x02", 6},  // 4: 1.3.6.1.5.6.2
    {"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04", 10},  // 5: 1.2.840.113554.1.2.1.4
    {"\x2b\x06\x01\x05\x06\x03", 6},  // 6: 1.3.6.1.5.6.3
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07", 8},  // 7: 1.2.840.113549.1.7
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 9},  // 8: 1.2.840.113549.1.7.1
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9},  // 9: 1.2.840.113549.1.7.2
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03", 9},  // 10: 1.2.840.113549.1.7.3
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x04", 9},  // 11: 1.2.840.113549.1.7.4
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x05", 9},  // 12: 1.2.840.113549.1.7.5
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x06", 9},  // 13: 1.2.840.113549.1.7.6
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x03", 9},  // 14: 1.2.840.113549.1.9.3
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04", 9},  // 15: 1.2.840.113549.1.9.4
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x05", 9},  // 16: 1.2.840.113549.1.9.5
    {"\x2a\x86\x48\x86\xf7\x0d\x03\x02", 8},  // 17: 1.2.840.113549.3.2
    {"\x2a\x86\x48\x86\xf7\x0d\x03\x07", 8},  // 18: 1.2.840.113549.3.7
    {"\x2b\x0e\x03\x02\x07", 5},  // 19: 1.3.14.3.2.7
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05", 9},  // 20: 1.2.840.113549.1.1.5
    {"\x2b\x0e\x03\x02\x1a", 5},  // 21: 1.3.14.3.2.26
    {"\x2b\x06\x01\x05\x07\x01\x01", 7},  // 22: 1.3.6.1.5.7.1.1
    {"\x2b\x06\x01\x05\x07\x01\x03", 7},  // 23: 1.3.6.1.5.7.1.3
    {"\x2b\x06\x01\x05\x07\x03\x01", 7},  // 24: 1.3.6.1.5.7.3.1
    {"\x2b\x06\x01\x05\x07\x03\x03", 7},  // 25: 1.3.6.1.5.7.3.3
    {"\x2b\x06\x01\x05\x07\x04\x01", 7},  // 26: 1.3.6.1.5.7.4.1
    {"\x2b\x06\x01\x05\x07\x04\x03", 7},  // 27: 1.3.6.1.5.7.4.3
    {"\x2b\x06\x01\x05\x07\x01\x02", 7},  // 28: 1.3.6.1.5.7.1.2
    {"\x2b\x06\x01\x05\x07\x01\x04", 7},  // 29: 1.3.6.1.5.7.1.4
    {"\x2b\x06\x01\x05\x07\x03\x02", 7},  // 30: 1.3.6.1.5.7.3.2
    {"\x2b\x06\x01\x05\x07\x03\x04", 7},  // 31: 1.3.6.1.5.7.3.4
    {"\x2b\x06\x01\x05\x07\x04\x02", 7},  // 32: 1.3.6.1.5.7.4.2
    {"\x2b\x06\x01\x05\x07\x04\x04", 7},  // 33: 1.3.6.1.5.7.4.4
    {"\x2b\x06\x01\x05\x07\x07\x01", 7},  // 34: 1.3.6.1.5.7.7.1
    {"\x2b\x06\x01\x05\x07\x07\x02", 7},  // 35: 1.3.6.1.5.7.7.2
    {"\x2a\x86\x48\x86\xf7\x0d\x03\x04", 8},  // 36: 1.2.840.113549.3.4
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x05", 8},  // 37: 1.2.840.113549.2.5
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9},  // 38: 1.2.840.113549.1.1.1
    {"\x2a\x86\x48\x86\xf7\x0d\x02\x02", 8},  // 39: 1.2.840.113549.2.2
    {"\x60\x86\x48\x01\x65\x03\x04\x01\x02", 9},  // 40: 2.16.840.1.101.3.4.1.2
    {"\x60\x86\x48\x01\x65\x03\x04\x01\x2a", 9},  // 41: 2.16.840.1.101.3.4.1.42
};

// The cast only fits the descriptor's non-const pointer; the octets are still a string literal,
// and writing through it is undefined.
gss_OID_desc makeDesc(int i) {
    return gss_OID_desc{kEntries[i].length, const_cast<char*>(kEntries[i].bytes)};
}

// The addresses of these descriptors matter as well as their contents: trel_oid_is_static
// recognises an entry by where it lies.
gss_OID_desc s_table[TREL_OID_COUNT] = {
    makeDesc(0),  makeDesc(1),  makeDesc(2),  makeDesc(3),  makeDesc(4),  makeDesc(5),  makeDesc(6),
    makeDesc(7),  makeDesc(8),  makeDesc(9),  makeDesc(10), makeDesc(11), makeDesc(12), makeDesc(13),
    makeDesc(14), makeDesc(15), makeDesc(16), makeDesc(17), makeDesc(18), makeDesc(19), makeDesc(20),
    makeDesc(21), makeDesc(22), makeDesc(23), makeDesc(24), makeDesc(25), makeDesc(26), makeDesc(27),
    makeDesc(28), makeDesc(29), makeDesc(30), makeDesc(31), makeDesc(32), makeDesc(33), makeDesc(34),
    makeDesc(35), makeDesc(36), makeDesc(37), makeDesc(38), makeDesc(39), makeDesc(40), makeDesc(41),
};

// Fills `a` (assumed empty) from platform arcs, copying each into 32 bits.
int fillArcs(TRELOIDArcs* a, const unsigned long* arcs, unsigned count) {
    // An empty identifier keeps a null array, and malloc is never asked for zero bytes.
    if (count == 0) return TREL_S_SUCCESS;
    // All arcs are checked before anything is allocated, so a refusal has nothing to free. The
    // test matters where unsigned long is 64 bits wide, since the cast below would silently drop
    // the upper half.
    for (unsigned i = 0; i < count; ++i)
        if (arcs[i] > 0xFFFFFFFFul) return TREL_S_BAD_OID;
    OM_uint32* copy = static_cast<OM_uint32*>(std::malloc(count * sizeof(OM_uint32)));
    if (copy == nullptr) return TREL_S_NO_MEMORY;
    for (unsigned i = 0; i < count; ++i) copy[i] = static_cast<OM_uint32>(arcs[i]);
    a->arcs = copy;
    a->count = count;
    return TREL_S_SUCCESS;
}

// Gives false for a null or empty descriptor as well as for octets the platform refuses, so
// callers need no null check of their own.
bool decodeGss(gss_const_OID oid, QIVASNObjectID& out) {
    if (oid == nullptr || oid->length == 0 || oid->elements == nullptr) return false;
    return out.set_value(static_cast<const unsigned char*>(oid->elements), oid->length) == QIVASN_OK;
}

}  // namespace

extern "C" TREL_API gss_OID TRELGetOID(int index) {
    // The pointer given out is to shared static storage, so the caller must not free it.
    if (index < 0 || index >= TREL_OID_COUNT) return nullptr;
    return &s_table[index];
}

// Overwrites the pointer without freeing it, so it is for fresh storage; on a filled array it
// would leak.
void trel_oid_init(TRELOIDArcs* a) {
    a->count = 0;
    a->arcs = nullptr;
}

// The pointer is reset after the free, so clearing twice is harmless.
int trel_oid_clear(TRELOIDArcs* a) {
    a->count = 0;
    std::free(a->arcs);
    a->arcs = nullptr;
    return TREL_S_SUCCESS;
}

int trel_oid_release(TRELOIDArcs* a) { return trel_oid_clear(a); }

gss_OID trel_oid_is_static(gss_OID oid) {
    if (oid == nullptr) return nullptr;
    // Compares addresses, not values: a copy of a table entry held elsewhere gives null. This
    // tells shared descriptors from those trel_oid_to_gss allocates.
    return (oid >= &s_table[0] && oid < &s_table[TREL_OID_COUNT]) ? oid : nullptr;
}

// Arcs are gathered in a local vector and `a` is changed only at the end, so every error status
// leaves it as it was.
int trel_oid_from_string(TRELOIDArcs* a, const char* text) {
    if (text == nullptr) return TREL_S_BAD_OID;
    std::size_t length = std::strlen(text);
    char separator = '.';
    const char* body = text;
    if (length > 0 && text[0] == '{') {
        // Braces form: one blank between arcs, and the closing brace must be
        // the very last character.
        if (length < 2 || text[length - 1] != '}') return TREL_S_BAD_OID;
        // For "{1 2 840}" the length drops from 9 to 7 and the body starts at the 1, so the loop
        // sees neither brace.
        separator = ' ';
        body = text + 1;
        length -= 2;
    }
    std::vector<OM_uint32> arcs;
    std::size_t i = 0;
    for (;;) {
        // Each piece is one or more decimal digits; an empty piece (an empty
        // text, two separators in a row, one at either end) is refused.
        std::size_t start = i;
        unsigned long long value = 0;
        while (i < length && body[i] >= '0' && body[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(body[i] - '0');
            // Checking after every digit keeps the value below 2^32 before the next
            // multiplication, so the 64-bit accumulator cannot overflow however long the digits
            // run.
            if (value > 0xFFFFFFFFull) return TREL_S_BAD_OID;
            ++i;
        }
        if (i == start) return TREL_S_BAD_OID;
        arcs.push_back(static_cast<OM_uint32>(value));
        // The loop ends only straight after a digit. A trailing separator is stepped over instead,
        // and the next round refuses the empty piece.
        if (i == length) break;
        if (body[i] != separator) return TREL_S_BAD_OID;
        ++i;
    }
    OM_uint32* copy = static_cast<OM_uint32*>(std::malloc(arcs.size() * sizeof(OM_uint32)));
    if (copy == nullptr) return TREL_S_NO_MEMORY;
    std::memcpy(copy, arcs.data(), arcs.size() * sizeof(OM_uint32));
    // The old array goes only once its replacement exists.
    std::free(a->arcs);
    a->arcs = copy;
    a->count = static_cast<OM_uint32>(arcs.size());
    return TREL_S_SUCCESS;
}

// An empty array gives "{}", which trel_oid_from_string does not read back.
int trel_oid_to_string(const TRELOIDArcs* a, char** out) {
    if (out == nullptr) return TREL_S_BAD_ARGUMENT;
    std::string text = "{";
    for (OM_uint32 i = 0; i < a->count; ++i) {
        if (i != 0) text += ' ';
        text += std::to_string(a->arcs[i]);
    }
    text += '}';
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return TREL_S_NO_MEMORY;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return TREL_S_SUCCESS;
}

int trel_oid_from_asn(TRELOIDArcs* a, const QIVASNObjectID& oid) {
    // fillArcs overwrites the pointer without freeing it, so the old array has to go first.
    trel_oid_clear(a);
    const unsigned long* arcs = nullptr;
    unsigned count = 0;
    oid.get_value(arcs, count);
    return fillArcs(a, arcs, count);
}

int trel_oid_to_asn(const TRELOIDArcs* a, QIVASNObjectID& oid) {
    // Widens each arc to the unsigned long the platform takes.
    std::vector<unsigned long> arcs(a->arcs, a->arcs + a->count);
    oid.set_value(arcs.data(), static_cast<unsigned>(arcs.size()));
    return TREL_S_SUCCESS;
}

int trel_oid_from_gss(TRELOIDArcs* a, gss_const_OID oid) {
    QIVASNObjectID decoded;
    // Decoding comes before `a` is touched, which is why a refused descriptor leaves the old arcs
    // in place.
    if (!decodeGss(oid, decoded)) return TREL_S_BAD_OID;
    return trel_oid_from_asn(a, decoded);
}

// The descriptor and its octets are two separate allocations, and the caller has to free both.
int trel_oid_to_gss(const TRELOIDArcs* a, gss_OID* out) {
    if (out == nullptr) return TREL_S_BAD_ARGUMENT;
    QIVASNObjectID oid;
    trel_oid_to_asn(a, oid);
    const QIVASNObjectID::Content& content = oid.content();
    gss_OID desc = static_cast<gss_OID>(std::malloc(sizeof(gss_OID_desc)));
    if (desc == nullptr) return TREL_S_NO_MEMORY;
    // The extra zeroed byte is the closing NUL, and it keeps the request above zero bytes when the
    // content is empty.
    void* elements = std::calloc(content.size() + 1, 1);
    if (elements == nullptr) {
        std::free(desc);
        return TREL_S_NO_MEMORY;
    }
    if (!content.empty()) std::memcpy(elements, content.data(), content.size());
    // The NUL is not counted, so the descriptor compares equal to a table entry with the same
    // octets.
    desc->length = static_cast<OM_uint32>(content.size());
    desc->elements = elements;
    *out = desc;
    return TREL_S_SUCCESS;
}

bool trel_oid_equal(const TRELOIDArcs* a, const TRELOIDArcs* b) {
    if (a->count != b->count) return false;
    // Two empty arrays are equal without memcmp seeing their null pointers.
    return a->count == 0 || std::memcmp(a->arcs, b->arcs, a->count * sizeof(OM_uint32)) == 0;
}

bool trel_oid_equal_asn(const TRELOIDArcs* a, const QIVASNObjectID& oid) {
    const unsigned long* arcs = nullptr;
    unsigned count = 0;
    oid.get_value(arcs, count);
    if (count != a->count) return false;
    // The comparison is made at the platform's width, so an arc above 32 bits matches nothing
    // instead of being cut down to a false match.
    for (unsigned i = 0; i < count; ++i)
        if (arcs[i] != a->arcs[i]) return false;
    return true;
}

bool trel_oid_equal_gss(const TRELOIDArcs* a, gss_const_OID oid) {
    QIVASNObjectID decoded;
    if (!decodeGss(oid, decoded)) return false;
    return trel_oid_equal_asn(a, decoded);
}

bool trel_gss_oid_equal(gss_const_OID x, gss_const_OID y) {
    if (x == nullptr || y == nullptr) return false;
    if (x == y) return true;
    // Strict DER has one encoding per identifier, so two identifiers are
    // equal exactly when both decode and their content octets agree.
    if (x->length != y->length || x->elements == nullptr || y->elements == nullptr ||
        std::memcmp(x->elements, y->elements, x->length) != 0)
        return false;
    // The octets are already known to be the same, so decoding one side answers for both. An empty
    // pair is refused here.
    QIVASNObjectID decoded;
    return decodeGss(x, decoded);
}

// Compares by value, so a caller's own copy of an identifier is found too; a null descriptor gives
// -1.
int trel_oid_table_index(gss_const_OID oid) {
    for (int i = 0; i < TREL_OID_COUNT; ++i)
        if (trel_gss_oid_equal(&s_table[i], oid)) return i;
    return -1;
}

// Both outputs are reset first, so an unknown value leaves a null algorithm and 0 bits.
int trel_qop_to_oid(OM_uint32 qop, gss_OID* algorithm, unsigned* keyBits) {
    *algorithm = nullptr;
    *keyBits = 0;
    int index;
    unsigned bits;
    switch (qop) {
        // Both DES variants report 64 key bits, triple DES included.
        case 0x000: index = TREL_OID_DES_EDE3_CBC; bits = 64; break;
        // Several values share an algorithm: 0x000, 0x100 and 0x500 give triple DES, 0x200 and
        // 0x400 give DES.
        case 0x100: index = TREL_OID_DES_EDE3_CBC; bits = 64; break;
        case 0x200: index = TREL_OID_DES_CBC; bits = 64; break;
        case 0x300: index = TREL_OID_RC2_CBC; bits = 128; break;
        case 0x400: index = TREL_OID_DES_CBC; bits = 64; break;
        case 0x500: index = TREL_OID_DES_EDE3_CBC; bits = 64; break;
        case 0x600: index = TREL_OID_RC4; bits = 128; break;
        case 0x700: index = TREL_OID_AES128_CBC; bits = 128; break;
        case 0x800: index = TREL_OID_AES256_CBC; bits = 256; break;
        // The whole value is matched with no masking, so 0x101 is refused.
        default: return TREL_S_BAD_QOP;
    }
    *algorithm = &s_table[index];
    *keyBits = bits;
    return TREL_S_SUCCESS;
}

int trel_oid_to_qop(gss_const_OID algorithm, OM_uint32* qop) {
    // Holds one value per algorithm, so a round trip may change it: 0x500 gives triple DES, which
    // comes back as 0x100.
    static const struct { int index; OM_uint32 qop; } kBack[] = {
        {TREL_OID_DES_EDE3_CBC, 0x100}, {TREL_OID_DES_CBC, 0x200}, {TREL_OID_RC2_CBC, 0x300},
        {TREL_OID_RC4, 0x600},          {TREL_OID_AES128_CBC, 0x700}, {TREL_OID_AES256_CBC, 0x800},
    };
    *qop = TREL_ENCRYPTION_QOP_NONE;
    if (algorithm != nullptr) {
        for (const auto& entry : kBack) {
            if (trel_gss_oid_equal(&s_table[entry.index], algorithm)) {
                *qop = entry.qop;
                break;
            }
        }
    }
    // The "none" value doubles as the not-found mark, so no entry of kBack may use it; a null
    // algorithm ends here too.
    return *qop == TREL_ENCRYPTION_QOP_NONE ? TREL_S_BAD_QOP : TREL_S_SUCCESS;
}
