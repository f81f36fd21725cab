#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/hex.h"
#include "trel_pkcs7/src/pkcs7reservation.h"
#include "trel_pkcs7/src/pkcs7types.h"

namespace {

typedef std::vector<unsigned char> Bytes;

using trel_test::hex;

Bytes der(const QIVASNObject& object) {
    QIVASNBuffer out;
    EXPECT_EQ(object.write(out), 0);
    return Bytes(out.data(), out.data() + out.length());
}

// Passes a view of the caller's vector. Under a QIVTRELReadInPlace scope the decoded object may
// point into it, so the vector must then outlive the object.
int decode(QIVASNObject& object, const Bytes& bytes) {
    return qivasn_decode_all(object, QIVASNCBuffer(bytes.data(), bytes.size()));
}

// One DER encoding (contents shorter than 256 bytes).
Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out = {tag};
    // Contents of 128 to 255 bytes need the long form: 133 bytes are written as 81 85. From 256
    // bytes on the cast below would drop the high bits and the length would be wrong.
    if (content.size() >= 128) out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An issuer with one common name "A" (14 bytes) and the serial number 5 (3 bytes), hence the
// sequence length 0x11.
const Bytes kIssuerAndSerial = hex("30 11 30 0c 31 0a 30 08 06 03 55 04 03 0c 01 41 02 01 05");
const Bytes kSha1Null = hex("30 09 06 05 2b 0e 03 02 1a 05 00");
const Bytes kRsaNull = hex("30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00");
const Bytes kDataOID = hex("06 09 2a 86 48 86 f7 0d 01 07 01");

// SignerInfo { 1, issuerAndSerial, sha1, [0] {contentType attribute},
// rsaEncryption, "sig" }, with `tail` appended inside.
Bytes signerInfo(const Bytes& tail = Bytes()) {
    // One attribute whose SET of values holds the data OID. Below, the tag a0 takes the place of
    // the SET tag around the attributes, so the attribute sits directly inside it.
    Bytes attribute = tlv(0x30, cat({hex("06 09 2a 86 48 86 f7 0d 01 09 03"), tlv(0x31, kDataOID)}));
    return tlv(0x30, cat({hex("02 01 01"), kIssuerAndSerial, kSha1Null, tlv(0xa0, attribute), kRsaNull,
                          hex("04 03 73 69 67"), tail}));
}

// SignedData { 1, {sha1}, {data, [0] ""}, `middle`, {signerInfo} }.
Bytes signedData(const Bytes& middle, const Bytes& signer) {
    // a0 02 04 00 is an explicit [0] around an empty OCTET STRING: content that is present but
    // empty, unlike content left out.
    Bytes contentInfo = tlv(0x30, cat({kDataOID, hex("a0 02 04 00")}));
    return tlv(0x30, cat({hex("02 01 01"), tlv(0x31, kSha1Null), contentInfo, middle, tlv(0x31, signer)}));
}

}  // namespace

TEST(PKCS7TypesTest, EmptySetsAndSignedContentInfoDefaults) {
    // A SET OF that is not optional encodes as an empty SET while empty.
    QIVASNDigestAlgorithmIDs ids;
    EXPECT_EQ(der(ids), hex("31 00"));
    // The authenticated attributes, optional and empty, write nothing; with
    // one attribute they write a SET.
    QIVASNAttributes attributes;
    attributes.set_optional(true);
    EXPECT_EQ(der(attributes), Bytes());
    QIVASNAttribute* attribute = attributes.add_child();
    ASSERT_NE(attribute, nullptr);
    static const unsigned long kArcs[] = {1, 2, 3};
    attribute->type.set_value(kArcs, 3);
    // The vector from hex is a temporary, gone before der reads the attribute, so set_value has to
    // keep a copy.
    ASSERT_EQ(attribute->values.set_value(hex("31 00").data(), 2), 0);
    // 2a 03 is the OID 1.2.3, the first two arcs packed as 1 * 40 + 2 = 42. Its 4 bytes and the 2
    // of the empty value set give length 6, and the outer SET counts 8.
    EXPECT_EQ(der(attributes), hex("31 08 30 06 06 02 2a 03 31 00"));

    // Six arcs, not the seven of signedData; no content.
    QIVTRELSignedContentInfo info;
    EXPECT_EQ(der(info), hex("30 0a 06 08 2a 86 48 86 f7 0d 07 02"));
}

TEST(PKCS7TypesTest, SignedDataRoundTripWithoutCertificates) {
    // The empty `middle` leaves out the field between the content info and the signer infos, where
    // certificates would stand.
    Bytes message = signedData(Bytes(), signerInfo());
    QIVTRELSignedData parsed;
    ASSERT_EQ(decode(parsed, message), 0);
    EXPECT_EQ(parsed.certificates.get().get_child_count(), 0u);
    ASSERT_EQ(parsed.signerInfos.get_child_count(), 1u);
    EXPECT_EQ(parsed.signerInfos.get(0)->authenticatedAttributes.get().get_child_count(), 1u);
    EXPECT_EQ(parsed.contentInfo.content.get().selected(), QIVTRELSignedContent::DATA);
    // Written again byte for byte: no [0] certificates field appears.
    EXPECT_EQ(der(parsed), message);

    // Inside a ContentInfo the CHOICE picks the signedData alternative.
    Bytes outer = tlv(0x30, cat({hex("06 09 2a 86 48 86 f7 0d 01 07 02"), tlv(0xa0, message)}));
    QIVTRELContentInfo contentInfo;
    ASSERT_EQ(decode(contentInfo, outer), 0);
    EXPECT_EQ(contentInfo.content.get().selected(), QIVTRELContent::SIGNED_DATA);
    EXPECT_EQ(der(contentInfo), outer);

    // crls ([1]) and unauthenticated attributes ([1] at the end of a
    // SignerInfo) do not fit the types.
    QIVTRELSignedData refused;
    // Only failure is required, not a particular code. a1 00 is well-formed, so what is refused is
    // its place in the structure.
    EXPECT_NE(decode(refused, signedData(hex("a1 00"), signerInfo())), 0);
    EXPECT_NE(decode(refused, signedData(Bytes(), signerInfo(hex("a1 00")))), 0);
}

TEST(PKCS7TypesTest, EnvelopedDigestedAndBareContentInfo) {
    // EnvelopedData { 0, {RecipientInfo}, {data, des-cbc IV, [0] ciphertext} }.
    Bytes recipient = tlv(0x30, cat({hex("02 01 00"), kIssuerAndSerial, kRsaNull, hex("04 02 aa bb")}));
    // The ciphertext has tag 80, not a0: an implicit [0] that holds the bytes directly, with no
    // OCTET STRING inside. The IV is just three bytes, and decoding must still succeed, so its
    // length is not checked at this level.
    Bytes encryptedContentInfo =
        tlv(0x30, cat({kDataOID, hex("30 0c 06 05 2b 0e 03 02 07 04 03 01 02 03"), hex("80 02 cc dd")}));
    Bytes enveloped = tlv(0x30, cat({hex("02 01 00"), tlv(0x31, recipient), encryptedContentInfo}));
    QIVTRELEnvelopedData parsed;
    ASSERT_EQ(decode(parsed, enveloped), 0);
    ASSERT_EQ(parsed.recipientInfos.get_child_count(), 1u);
    QIVASNCBuffer ciphertext;
    ASSERT_EQ(parsed.encryptedContentInfo.encryptedContent.get().get_value(ciphertext), 0);
    EXPECT_EQ(Bytes(ciphertext.data(), ciphertext.data() + ciphertext.length()), hex("cc dd"));
    EXPECT_EQ(der(parsed), enveloped);

    // A DigestedData of RFC 2315 reads with all four fields.
    Bytes digested = hex(
        "30 2c 02 01 00 30 09 06 05 2b 0e 03 02 1a 05 00"
        " 30 12 06 09 2a 86 48 86 f7 0d 01 07 01 a0 05 04 03 61 62 63 04 08 00 01 02 03 04 05 06 07");
    QIVASNDigestedData digest;
    ASSERT_EQ(decode(digest, digested), 0);
    EXPECT_TRUE(digest.contentInfo.content.get().has_value());
    EXPECT_EQ(digest.digest.content().length(), 8u);
    EXPECT_EQ(der(digest), digested);

    // A ContentInfo of a contentType alone: the content is absent.
    QIVTRELContentInfo bare;
    ASSERT_EQ(decode(bare, hex("30 0b 06 09 2a 86 48 86 f7 0d 01 07 01")), 0);
    EXPECT_FALSE(bare.content.has_value());
}

TEST(PKCS7TypesTest, RC2ParameterAlternatives) {
    // The first tag decides the alternative: 04 is the bare IV, 30 the sequence of version and IV.
    QIVTRELRC2CBCParameter ivOnly;
    ASSERT_EQ(decode(ivOnly, hex("04 08 01 02 03 04 05 06 07 08")), 0);
    EXPECT_EQ(ivOnly.selected(), QIVTRELRC2CBCParameter::IV);

    QIVTRELRC2CBCParameter withVersion;
    Bytes encoded = hex("30 0d 02 01 3a 04 08 01 02 03 04 05 06 07 08");
    ASSERT_EQ(decode(withVersion, encoded), 0);
    EXPECT_EQ(withVersion.selected(), QIVTRELRC2CBCParameter::PARAMS);
    long version = 0;
    ASSERT_EQ(withVersion.params.version.get_value(version), 0);
    EXPECT_EQ(version, 58);
    EXPECT_EQ(der(withVersion), encoded);
}

TEST(PKCS7TypesTest, LentOctetStringIsNotCopied) {
    Bytes input = hex("01 02 03");
    QIVTRELContentInfo info;
    // The alternative is selected before data() is used, since the value belongs to that
    // alternative.
    info.content.get().select(QIVTRELContent::DATA);
    info.content.get().data().lend_value(input.data(), input.size());
    static const unsigned long kData[] = {1, 2, 840, 113549, 1, 7, 1};
    info.contentType.set_value(kData, 7);
    QIVASNCBuffer view;
    ASSERT_EQ(info.content.get().data().get_value(view), 0);
    // Equal addresses, not just equal bytes, show that nothing was copied. It follows that input
    // must outlive info, and the writes below still read from it.
    EXPECT_EQ(view.data(), input.data());
    EXPECT_EQ(der(info), hex("30 12 06 09 2a 86 48 86 f7 0d 01 07 01 a0 05 04 03 01 02 03"));
    // An empty lent value is an empty OCTET STRING.
    info.content.get().data().lend_value(input.data(), 0);
    EXPECT_EQ(der(info), hex("30 0f 06 09 2a 86 48 86 f7 0d 01 07 01 a0 02 04 00"));
}

TEST(PKCS7TypesTest, OwnedOctetStringIsHandedOnWithoutACopy) {
    const Bytes bytes = hex("0a 0b 0c 0d");
    QIVASNBuffer plaintext;
    plaintext.append(bytes.data(), bytes.size());
    // The address is noted before the move, so that it can be compared once the buffer has passed
    // through the string and out again.
    const unsigned char* where = plaintext.data();
    QIVTRELOctetString owned;
    owned.own_value(std::move(plaintext));
    EXPECT_FALSE(owned.is_lent());
    QIVASNBuffer out;
    ASSERT_TRUE(owned.take_owned(out));
    EXPECT_EQ(out.data(), where);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), bytes);
    EXPECT_FALSE(out.is_wrapping());
    // Taking the buffer leaves the string without a value, so a second take has nothing to hand
    // out.
    EXPECT_FALSE(owned.has_value());

    // Any other value stays where it is: lent bytes are the lender's, and
    // a copy of its own is copied out by the caller.
    QIVTRELOctetString lent, copied, decoded, wrapped;
    lent.lend_value(bytes.data(), bytes.size());
    copied.set_value(bytes.data(), bytes.size());
    ASSERT_EQ(decode(decoded, tlv(0x04, bytes)), 0);
    QIVASNBuffer window;
    // A buffer that merely wraps memory goes in through own_value but owns nothing. It must count
    // as lent, or take_owned would pass off someone else's bytes as the caller's own.
    window.wrap(bytes.data(), bytes.size());
    wrapped.own_value(std::move(window));
    // A refused take must change neither side: the target stays empty, and the string still writes
    // 04 04 0a 0b 0c 0d.
    for (QIVTRELOctetString* other : {&lent, &copied, &decoded, &wrapped}) {
        QIVASNBuffer untouched;
        EXPECT_FALSE(other->take_owned(untouched));
        EXPECT_EQ(untouched.length(), 0u);
        EXPECT_EQ(der(*other), tlv(0x04, bytes));
    }
    EXPECT_TRUE(lent.is_lent());
    EXPECT_TRUE(wrapped.is_lent());
}

TEST(PKCS7TypesTest, MessageStringsAreReadInPlaceOnlyWhereAsked) {
    const Bytes one = tlv(0x04, hex("0a 0b 0c 0d"));
    const Bytes segments = hex("24 08 04 02 0a 0b 04 02 0c 0d");
    struct Case {
        const char* what;
        const Bytes& der;
        bool inPlace;
        bool lent;
        std::size_t pieces;
    } cases[] = {
        {"read in place", one, true, true, 1},
        {"read with a copy", one, false, false, 1},
        {"segments read in place: kept where they lie", segments, true, true, 2},
        {"segments read with a copy: joined", segments, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QIVTRELOctetString string;
        {
            QIVTRELReadInPlace scope(c.inPlace ? QIVASNCBuffer(c.der.data(), c.der.size()) : QIVASNCBuffer());
            ASSERT_EQ(decode(string, c.der), 0);
        }
        EXPECT_EQ(string.is_lent(), c.lent);
        const QIVASNSegments value = string.segments();
        ASSERT_EQ(value.count(), c.pieces);
        Bytes joined;
        for (const QIVASNCBuffer& piece : value) {
            joined.insert(joined.end(), piece.data(), piece.data() + piece.length());
            EXPECT_EQ(piece.data() >= c.der.data() && piece.data() < c.der.data() + c.der.size(), c.lent);
        }
        EXPECT_EQ(joined, hex("0a 0b 0c 0d"));
        // A value in one piece is also one view; one in segments is not.
        QIVASNCBuffer view;
        EXPECT_EQ(string.get_value(view), c.pieces == 1 ? 0 : QIVASN_E_VALUE);
        // Written, it is one primitive OCTET STRING.
        EXPECT_EQ(der(string), one);
    }
    // Bytes outside the scope's are copied.
    const Bytes elsewhere = one;
    QIVTRELOctetString string;
    QIVTRELReadInPlace scope(QIVASNCBuffer(one.data(), one.size()));
    ASSERT_EQ(decode(string, elsewhere), 0);
    EXPECT_FALSE(string.is_lent());
}

// A room reserved for a SignerInfo: the set around it is measured with the
// room's length and writes only once the room is filled; the room takes a
// value once, and only one of its length.
TEST(PKCS7TypesTest, ReservedRoomIsFilledOnceWithItsLengthBeforeItWrites) {
    const Bytes value = tlv(0x30, tlv(0x02, {0x01}));
    // The room is shared: the element in the set refers to it, while the test keeps its own handle
    // to fill it later.
    auto room = std::make_shared<QIVTRELReservation>(value.size());
    QIVTRELSignerInfos set;
    std::unique_ptr<QIVTRELReserved<QIVTRELSignerInfo>> element(new QIVTRELReserved<QIVTRELSignerInfo>(room));
    // The set takes over the element only if this succeeds. Until then the unique_ptr owns it and
    // frees it should the ASSERT return; release comes after, as two owners would delete it twice.
    ASSERT_EQ(set.register_child(element.get()), 0);
    element.release();

    QIVASNBuffer measure{QIVASNBuffer::Measure()};
    ASSERT_EQ(set.write(measure), 0);
    // The value is 5 bytes (30 03 02 01 01), so the set measures 7 with its own tag and length,
    // though the room is still empty.
    EXPECT_EQ(measure.length(), value.size() + 2);
    QIVASNBuffer early;
    // A byte already in the buffer shows that the refused write adds nothing, not even the set's
    // header.
    early.append('k');
    EXPECT_EQ(set.write(early), QIVASN_E_EMPTY);
    EXPECT_EQ(early.length(), 1u);

    // One byte short: refused, and the room stays open, so the right value can still follow.
    EXPECT_EQ(room->fill(QIVASNCBuffer(value.data(), value.size() - 1)), QIVASN_E_VALUE);
    EXPECT_FALSE(room->filled());
    ASSERT_EQ(room->fill(QIVASNCBuffer(value.data(), value.size())), 0);
    // Of the same length as the first value, so it can only be refused because the room is already
    // filled. The final check shows that the first value was kept.
    const Bytes other = tlv(0x30, tlv(0x02, {0x02}));
    EXPECT_EQ(room->fill(QIVASNCBuffer(other.data(), other.size())), QIVASN_E_VALUE);
    EXPECT_EQ(der(set), tlv(0x31, value));
}
