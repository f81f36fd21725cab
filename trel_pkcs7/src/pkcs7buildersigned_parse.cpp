// Reading a signed layer (RFC 2315 section 9): each SignerInfo's
// certificate is looked for in the message, through the application's
// callbacks or in the key database; the content is digested, the
// messageDigest attribute compared and the RSA signature verified. The
// verified signers, their digest algorithms and the signing time go back
// to the parse driver.
#include <time.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/asn1/qivasnder.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnxkeyusage.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7oid.h"
#include "trel_pkcs7/src/qivkry.h"
#include "trel_status.h"
#include "trel_utils/src/trelcatch.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_pkcs7/src/pkcs7buildersigned");

namespace {

// Where a signer's certificate came from: the first line of the signer text.
constexpr char kFromMessage[] = "retreived from cert\n";
constexpr char kFromCallback[] = "retreived from cache\n";
constexpr char kFromKeyDatabase[] = "retreived from kdb\n";

void append(QIVASNBuffer& out, const char* text) {
    out.append(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Prefix, the subject as RFC 2253 text, and a NUL that counts in the length.
void makeSignerText(QIVASNBuffer& text, const char* prefix, const QIVString& subject) {
    text.clear();
    append(text, prefix);
    append(text, subject.c_str());
    text.append(static_cast<unsigned char>(0));
}

void makeSignerText(QIVASNBuffer& text, const char* prefix, const QIVASNx509Certificate& certificate) {
    makeSignerText(text, prefix, QIVASNUtility::getRFC2253String(certificate.getSubject(), false, QIVASN_STRREP_UTF8));
}

// The DER of an issuer Name followed by the DER of a serial number: how the
// message's certificates are matched and what the callbacks are keyed by.
bool issuerAndSerialBytes(const QIVASNx500Name& issuer, const QIVASNInteger& serial, QIVASNBuffer& out) {
    out.clear();
    return issuer.write(out) == QIVASN_OK && serial.write(out) == QIVASN_OK;
}

// Moves a content that lies in `backing` (in place, in segments in order)
// to the front of it and hands the buffer to `to`: a content read from a
// plaintext the layer owns then goes on in that plaintext, not in a copy.
// False, and nothing changed, when the content does not lie there.
bool moveToFront(const QIVTRELOctetString& content, QIVASNBuffer& backing, QIVTRELOctetString& to) {
    if (!content.is_lent() || backing.empty() || backing.is_wrapping()) return false;
    const QIVASNSegments segments = content.segments();
    unsigned char* base = backing.data();
    std::size_t taken = 0;  // how far the segments so far reach into `backing`
    for (const QIVASNCBuffer& segment : segments) {
        if (segment.data() < base + taken || segment.length() > backing.length() ||
            static_cast<std::size_t>(segment.data() - base) > backing.length() - segment.length())
            return false;
        taken = static_cast<std::size_t>(segment.data() - base) + segment.length();
    }
    // Each segment lies after the room the ones before it take at the front.
    std::size_t at = 0;
    for (const QIVASNCBuffer& segment : segments) {
        std::memmove(base + at, segment.data(), segment.length());
        at += segment.length();
    }
    backing.resize(at);
    to.own_value(std::move(backing));
    return true;
}

// The signed content for the next layer. Data, and an EnvelopedData's
// ciphertext, are moved out of the message, which is released right after
// this layer, instead of copied through its DER: a large content then
// exists once, not three times, while it is read. Bytes the message owns
// that they point into go with them.
[[nodiscard]] int takeInnerContent(QIVTRELContentInfo& message, QIVTRELContentInfo& to) {
    QIVTRELSignedContentInfo& from = message.content.get().signedData().contentInfo;
    const int selected = from.content.has_value() ? from.content.get().selected() : -1;
    if (selected != QIVTRELSignedContent::DATA && selected != QIVTRELSignedContent::ENVELOPED_DATA)
        return qivasn_copy(from, to);
    int rc = qivasn_copy(from.contentType, to.contentType);
    if (rc != QIVASN_OK) return rc;
    if (selected == QIVTRELSignedContent::ENVELOPED_DATA) {
        to.content.get().select(QIVTRELContent::ENVELOPED_DATA);
        to.backing() = std::move(message.backing());
        return moveEnvelopedData(from.content.get().alternative<QIVTRELSignedContent::ENVELOPED_DATA>(),
                                 to.content.get().envelopedData());
    }
    to.content.get().select(QIVTRELContent::DATA);
    QIVTRELOctetString& data = from.content.get().data();
    if (!moveToFront(data, message.backing(), to.content.get().data())) to.content.get().data().take_value(data);
    return QIVASN_OK;
}

gss_buffer_desc lend(const QIVASNCBuffer& bytes) {
    return gss_buffer_desc{bytes.length(), const_cast<unsigned char*>(bytes.data())};
}

bool validNow(const QIVASNValidity& validity) {
    long notBefore = 0;
    long notAfter = 0;
    if (validity.notBefore.get_value(notBefore) != QIVASN_OK || validity.notAfter.get_value(notAfter) != QIVASN_OK)
        return false;
    const long now = static_cast<long>(std::time(nullptr));
    return notBefore <= now && now <= notAfter;
}

// Whether the certificate's key may check signatures (RFC 5280 4.2.1.3): a
// KeyUsage extension must assert digitalSignature or nonRepudiation, one
// that does not decode allows nothing, and without one any use is allowed.
bool keyMaySign(const QIVASNx509Certificate& certificate) {
    long usage = 0;
    const int rc = QIVASNXKeyUsage::ofCertificate(certificate, usage);
    if (rc == QIVASN_E_EMPTY) return true;
    if (rc != QIVASN_OK) {
        TREL_MESSAGE("signer certificate refused: its keyUsage does not decode");
        return false;
    }
    if ((usage & (QIVASNXKeyUsage::DIGITAL_SIGNATURE | QIVASNXKeyUsage::NON_REPUDIATION)) == 0) {
        TREL_MESSAGE("signer certificate refused: its keyUsage asserts neither digitalSignature nor nonRepudiation");
        return false;
    }
    return true;
}

// The bytes a SignerInfo's digest covers when the message carries its
// content: the contents octets of the content's DER (RFC 2315 9.3), as
// pieces. Data is its value where it lies, in the segments it came in. An
// EnvelopedData is framed as its DER write gives it, without the write: its
// fields are written with the ciphertext set aside, that framing is grown
// to the ciphertext's length, and the ciphertext is taken where it lies, so
// that nothing of the message's size is written again to be digested.
class CarriedContent {
public:
    // The pieces in `content`, valid while this and the layer live; false
    // for a content whose DER cannot be written. The layer is as it was
    // when this returns.
    bool read(QIVTRELSignedContentInfo& contentInfo, QIVASNSegments& content) {
        content = QIVASNSegments();
        QIVTRELSignedContent& choice = contentInfo.content.get();
        if (!contentInfo.content.has_value()) return true;
        if (choice.selected() == QIVTRELSignedContent::DATA) {
            content = choice.data().segments();
            return true;
        }
        if (choice.selected() == QIVTRELSignedContent::ENVELOPED_DATA &&
            enveloped(choice.alternative<QIVTRELSignedContent::ENVELOPED_DATA>(), content))
            return true;
        const QIVASNObject* selected = choice.get_selected();
        QIVASNCBuffer octets;
        m_holder.clear();
        if (selected == nullptr || selected->write(m_holder) != QIVASN_OK ||
            getContentOctets(m_holder.view(), octets) != QIVASN_OK)
            return false;
        content = octets;
        return true;
    }

private:
    // Sets a ciphertext's value aside and gives it back, however the scope
    // is left; meanwhile the string holds an empty value.
    class SetAside {
    public:
        explicit SetAside(QIVTRELOctetString& string) : m_string(string) {
            static const unsigned char kNothing = 0;
            m_held.take_value(string);
            string.lend_value(&kNothing, 0);
        }
        ~SetAside() { m_string.take_value(m_held); }
        SetAside(const SetAside&) = delete;
        SetAside& operator=(const SetAside&) = delete;

    private:
        QIVTRELOctetString& m_string;
        QIVTRELOctetString m_held;
    };

    // False when the shortcut does not apply (no ciphertext): the whole is
    // then written, which is small.
    bool enveloped(QIVTRELEnvelopedData& enveloped, QIVASNSegments& content) {
        QIVTRELOctetString& ciphertext = enveloped.encryptedContentInfo.encryptedContent.get();
        const std::size_t length = ciphertext.segments().length();
        if (!ciphertext.has_value() || length == 0) return false;
        QIVASNBuffer written;
        {
            const SetAside aside(ciphertext);
            if (enveloped.write(written) != QIVASN_OK) return false;
        }
        // encryptedContent is the last field of encryptedContentInfo, the
        // last field of EnvelopedData: its empty encoding ends the write.
        if (written.length() < 2 || written.data()[written.length() - 1] != 0) return false;
        std::size_t outerHead = 0;
        if (!qivder::growEmpty(written.view(), written.length() - 2, length, m_holder, outerHead)) return false;
        const QIVASNSegments pieces = ciphertext.segments();
        m_pieces.push_back(QIVASNCBuffer(m_holder.data() + outerHead, m_holder.length() - outerHead));
        m_pieces.insert(m_pieces.end(), pieces.begin(), pieces.end());
        content = QIVASNSegments(m_pieces.data(), m_pieces.size());
        return true;
    }

    QIVASNBuffer m_holder;
    std::vector<QIVASNCBuffer> m_pieces;
};

// The bytes a signature over authenticated attributes covers: their DER
// with the SET OF tag in place of [0] IMPLICIT (RFC 2315 9.3), in the order
// received. A signer that sorted them, as DER wants, signed that order; one
// that kept its caller's order signed that one, and is checked as OpenSSL
// checks it.
bool signedAttributeBytes(const QIVASNAttributes& attributes, QIVASNBuffer& out) {
    for (unsigned i = 0; i < attributes.get_child_count(); ++i)
        if (attributes.get(i)->write(out) != QIVASN_OK) return false;
    qivder::insertHeader(out, 0, qivasn_tag::SET);
    return true;
}

// RSA PKCS #1 v1.5 is named rsaEncryption, or (RFC 3370 3.2) by the
// signature algorithm of the hash the SignerInfo uses: md2WithRSAEncryption,
// md5WithRSAEncryption or sha1WithRSAEncryption.
bool isRsaSignature(const QIVASNAlgorithmID& algorithm, int digestKind) {
    if (QIVTRELPKCS7Builder::determineDigestEncryptionAlgorithm(algorithm) == 1) return true;
    static const unsigned char kWithRsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01};
    static const struct {
        unsigned char last;
        int kind;
    } kNamed[] = {{0x02, QIVTRELPKCS7Builder::DIGEST_MD2},
                  {0x04, QIVTRELPKCS7Builder::DIGEST_MD5},
                  {0x05, QIVTRELPKCS7Builder::DIGEST_SHA1}};
    const QIVASNObjectID::Content& oid = algorithm.algorithm.content();
    if (oid.size() != sizeof kWithRsa + 1 || std::memcmp(oid.data(), kWithRsa, sizeof kWithRsa) != 0) return false;
    for (const auto& named : kNamed)
        if (oid.data()[sizeof kWithRsa] == named.last) return named.kind == digestKind;
    return false;
}

// The contents octets of an attribute's SET of values; false when its
// values are not a SET.
bool valuesOf(const QIVASNAttribute& attribute, QIVASNCBuffer& contents) {
    QIVASNCBuffer set;
    unsigned char tag;
    std::size_t length, head;
    if (attribute.values.get_value(set) != QIVASN_OK || qivder::peekHeader(set, tag, length, head) != QIVASN_OK ||
        tag != (qivasn_tag::SET | qivasn_tag::CONSTRUCTED))
        return false;
    contents = QIVASNCBuffer(set.data() + head, length);
    return true;
}

// How many values an attribute's SET holds, or -1 when its values are not
// a SET. The values were checked as encodings when they were read, so
// counting their headers counts them.
long valueCount(const QIVASNAttribute& attribute) {
    QIVASNCBuffer values;
    return valuesOf(attribute, values) ? static_cast<long>(qivder::countEncodings(values)) : -1;
}

// The six arcs that a detached signature of this library names as its
// content type, while its contentType attribute says data: stored
// signatures of that shape must keep verifying.
bool isDetachedContentType(const QIVASNObjectID& type) {
    static const unsigned char kSixArcs[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x07, 0x02};
    const QIVASNObjectID::Content& oid = type.content();
    return oid.size() == sizeof kSixArcs && std::memcmp(oid.data(), kSixArcs, sizeof kSixArcs) == 0;
}

// The contents octets of an attribute's one value, when its SET holds
// exactly one encoding and that is a primitive one of identifier `tag`. An
// ANY keeps its value as DER, so a value of a primitive type is in
// primitive form here, and equal contents octets are equal values.
bool singleValue(const QIVASNAttribute& attribute, unsigned char tag, QIVASNCBuffer& contents) {
    QIVASNCBuffer value;
    unsigned char t;
    std::size_t length, head;
    if (!valuesOf(attribute, value) || qivder::peekHeader(value, t, length, head) != QIVASN_OK || t != tag ||
        head + length != value.length())
        return false;
    contents = QIVASNCBuffer(value.data() + head, length);
    return true;
}

bool sameBytes(const QIVASNCBuffer& value, const unsigned char* bytes, std::size_t length) {
    return value.length() == length && (length == 0 || std::memcmp(value.data(), bytes, length) == 0);
}

// The contentType attribute's one value names the content the layer signs.
bool contentTypeMatches(const QIVASNAttribute& attribute, const QIVASNObjectID& layerType) {
    QIVASNCBuffer named;
    if (!singleValue(attribute, qivasn_tag::OID, named)) return false;
    const QIVASNObjectID::Content& type = layerType.content();
    if (sameBytes(named, type.data(), type.size())) return true;
    const gss_OID data = TRELGetOID(TREL_OID_PKCS7_DATA);
    return isDetachedContentType(layerType) &&
           sameBytes(named, static_cast<const unsigned char*>(data->elements), data->length);
}

// The signed attributes a signature may vouch for (RFC 2315 9.2): one
// contentType naming the layer's content type, one messageDigest and at most
// one signingTime, each with one value. Without that a signature could be
// moved to content of another type, whose bytes happen to be what was
// signed. On success `digest` is the messageDigest attribute and `time` the
// signingTime attribute or null.
bool signedAttributesWellFormed(const QIVASNAttributes& attributes, const QIVASNObjectID& layerType,
                                const QIVASNAttribute*& digest, const QIVASNAttribute*& time) {
    const QIVASNAttribute* contentType = nullptr;
    digest = nullptr;
    time = nullptr;
    for (unsigned i = 0; i < attributes.get_child_count(); ++i) {
        const QIVASNAttribute* attribute = attributes.get(i);
        const QIVASNAttribute** slot = nullptr;
        if (trelIsTableOID(attribute->type, TREL_OID_PKCS9_CONTENT_TYPE))
            slot = &contentType;
        else if (trelIsTableOID(attribute->type, TREL_OID_PKCS9_MESSAGE_DIGEST))
            slot = &digest;
        else if (trelIsTableOID(attribute->type, TREL_OID_PKCS9_SIGNING_TIME))
            slot = &time;
        else
            continue;
        if (*slot != nullptr || valueCount(*attribute) != 1) return false;
        *slot = attribute;
    }
    return contentType != nullptr && digest != nullptr && contentTypeMatches(*contentType, layerType);
}

// The messageDigest attribute's value equals `digest`, byte for byte over
// its whole length.
bool messageDigestMatches(const QIVASNAttribute& attribute, const QIVASNBuffer& digest) {
    QIVASNCBuffer value;
    return singleValue(attribute, qivasn_tag::OCTET_STRING, value) && sameBytes(value, digest.data(), digest.length());
}

// The signing time as the UTC fields it states, given as UTCTime or, for
// dates from 2050 on (PKCS #9), as GeneralizedTime. Weekday and day of the
// year come from UTC arithmetic, so no local time zone or daylight-saving
// gap moves any field. An attribute without a readable value leaves `out`
// as it was.
void readSigningTime(const QIVASNAttribute& attribute, struct tm* out) {
    QIVTRELSignTimeAttribute typed;
    if (attribute.values.get_value(typed.values) != QIVASN_OK || typed.values.get_child_count() == 0) return;
    long seconds = 0;
    if (typed.values.get(0)->get_value(seconds) != QIVASN_OK) return;
    const time_t when = static_cast<time_t>(seconds);
    struct tm broken;
    if (static_cast<long>(when) != seconds || gmtime_r(&when, &broken) == nullptr) return;
    *out = broken;
}

}  // namespace

QIVASNAttribute* QIVTRELPKCS7Builder::findAttribute(const QIVASNAttributes& attributes, gss_OID type) {
    TREL_SCOPE("QIVTRELPKCS7Builder::findAttribute");
    for (unsigned i = 0; i < attributes.get_child_count(); ++i) {
        QIVASNAttribute* attribute = attributes.get(i);
        if (trelIsOID(attribute->type, type)) {
            TREL_MESSAGE("target was found");
            return attribute;
        }
    }
    TREL_MESSAGE("target was not found");
    return nullptr;
}

// A signer as its layer found it: the text that names it and the key that
// checks its signatures.
struct QIVTRELSigner {
    QIVASNBuffer text;
    QIVKRYKey publicKey;
};

// What one signed layer of one message found out about its signers, kept by
// the issuer-and-serial bytes that its SignerInfos name. A small message can
// name one certificate in thousands of SignerInfos, and each must cost no
// more than its own signature check: a certificate is validated, handed to
// the callbacks and its key converted once for the layer, not once for each.
// Nothing is kept past the layer, so another message is decided afresh.
class QIVTRELLayerSigners {
public:
    // The outcome of looking for one issuer and serial number.
    struct Answer {
        bool decided = false;
        OM_uint32 status = TREL_S_SUCCESS;
        QIVTRELSigner signer;  // when the status is TREL_S_SUCCESS
    };

    explicit QIVTRELLayerSigners(const QIVASNExtendedCertsAndCertificates& certificates)
        : m_carries(certificates.get_child_count() != 0) {
        QIVASNBuffer key;
        for (unsigned i = 0; i < certificates.get_child_count(); ++i) {
            const QIVASNx509Certificate& candidate = *certificates.get(i);
            // A certificate whose bytes cannot be made matches no SignerInfo;
            // of two with the same bytes, the first counts.
            if (issuerAndSerialBytes(candidate.getIssuer(), candidate.getSerialNumber(), key))
                m_carried.emplace(text(key), &candidate);
        }
    }

    bool carriesCertificates() const { return m_carries; }
    // The first carried certificate with these issuer-and-serial bytes, or null.
    const QIVASNx509Certificate* carried(const QIVASNBuffer& key) const {
        const auto found = m_carried.find(text(key));
        return found != m_carried.end() ? found->second : nullptr;
    }
    // The answer kept for `key`, undecided the first time it is asked for.
    // Without bytes (a SignerInfo whose issuer cannot be written), one
    // answer that each such call starts anew.
    Answer& answerFor(const QIVASNBuffer* key) {
        if (key != nullptr) return m_answers[text(*key)];
        m_unkeyed = Answer();
        return m_unkeyed;
    }

private:
    static std::string text(const QIVASNBuffer& bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }

    bool m_carries;
    // Ordered maps: the keys are the message's bytes, so no chosen set of
    // them makes a look-up slower than a logarithm of their number.
    std::map<std::string, const QIVASNx509Certificate*> m_carried;
    std::map<std::string, Answer> m_answers;
    Answer m_unkeyed;
};

namespace {

void makeSigner(const char* prefix, const QIVASNx509Certificate& certificate, QIVTRELSigner& out) {
    makeSignerText(out.text, prefix, certificate);
    out.publicKey = QIVKRYUtility::convertPublicKey(certificate.getSubjectPublicKeyInfo());
}

// A certificate carried in the message as the signer's: inside its
// validity period, then taken by acceptCert or validated (a key that may
// sign, a path to a trusted root) and handed to storeCert.
[[nodiscard]] OM_uint32 carriedSigner(QIVTRELGSSEnvPKI& pki, const TRELSignerCertCallback& callbacks,
                                      const QIVASNx509Certificate& candidate, const QIVASNBuffer& key,
                                      QIVTRELSigner& out) {
    if (!validNow(candidate.getValidity())) return TREL_S_MESSAGE_CERT_EXPIRED;
    QIVASNCBuffer der = candidate.der();
    gss_buffer_desc derBuffer = lend(der);
    if (callbacks.acceptCert == nullptr || callbacks.acceptCert(&derBuffer) != 0) {
        bool valid = false;
        if (keyMaySign(candidate)) {
            const OM_uint32 status = pki.validateCert(candidate, valid);
            if (status != TREL_S_SUCCESS) return status;
        }
        if (!valid) return TREL_S_MESSAGE_CERT_REJECTED;
        gss_buffer_desc keyBuffer = lend(key.view());
        if (callbacks.storeCert != nullptr) callbacks.storeCert(&keyBuffer, &derBuffer);
    }
    makeSigner(kFromMessage, candidate, out);
    return TREL_S_SUCCESS;
}

// The signer's certificate from fetchCert: TREL_S_NOT_FOUND when it gives
// none, or none that decodes, so that the key database is asked next.
[[nodiscard]] OM_uint32 fetchedSigner(const TRELSignerCertCallback& callbacks, const QIVASNBuffer& key,
                                      QIVTRELSigner& out) {
    gss_buffer_desc keyBuffer = lend(key.view());
    gss_buffer_t answer = callbacks.fetchCert(&keyBuffer);
    if (answer == nullptr) return TREL_S_NOT_FOUND;
    QIVASNx509Certificate fetched;
    const bool decoded =
        answer->value != nullptr &&
        qivasn_decode_all(fetched, QIVASNCBuffer(static_cast<const unsigned char*>(answer->value), answer->length)) ==
            QIVASN_OK;
    if (callbacks.releaseCert != nullptr) callbacks.releaseCert(answer);
    if (!decoded) return TREL_S_NOT_FOUND;
    // The application vouches for the certificate, not for what its key may
    // be used for.
    if (!keyMaySign(fetched)) return TREL_S_MESSAGE_CERT_REJECTED;
    makeSigner(kFromCallback, fetched, out);
    return TREL_S_SUCCESS;
}

// The signer's record in the key database. The record already holds what a
// signer needs (its public key and its subject's text): its certificate is
// not decoded again. `key`, when not null, is the issuer-and-serial bytes
// made already, which the look-up then does not make again.
[[nodiscard]] OM_uint32 keyDatabaseSigner(QIVTRELGSSEnvPKI& pki, const QIVASNIssuerAndSerialNumber& wanted,
                                          const QIVASNBuffer* key, QIVTRELSigner& out) {
    TRELKeyRecord* found = nullptr;
    const QIVASNCBuffer written = key != nullptr ? key->view() : QIVASNCBuffer();
    OM_uint32 status = pki.getInfoByIssuerAndSNFromAllCert(wanted.issuer, wanted.serialNumber, &found,
                                                           key != nullptr ? &written : nullptr);
    if (status != TREL_S_SUCCESS) return status;
    if (found == nullptr) return TREL_S_NOT_FOUND;
    if (!found->isValidNow()) return TREL_S_NOT_VALID_NOW;
    makeSignerText(out.text, kFromKeyDatabase, found->subjectRFC2253);
    out.publicKey = found->publicKey;
    return TREL_S_SUCCESS;
}

}  // namespace

OM_uint32 QIVTRELPKCS7Builder::findSignerCertificate(const QIVTRELSignerInfo& signerInfo, QIVTRELLayerSigners& layer,
                                                     const QIVTRELSigner** signer) {
    TREL_SCOPE("QIVTRELPKCS7Builder::findSignerCertificate");
    *signer = nullptr;
    const QIVASNIssuerAndSerialNumber& wanted = signerInfo.issuerAndSerialNumber;
    const TRELSignerCertCallback& callbacks = *m_pki->getSignerCertCallback();
    // The issuer and serial number as bytes: what the message's certificates
    // are matched by, what the callbacks are keyed by and what the layer
    // keeps its answers by. A signer found in the key database needs none.
    // Read from DER, they are the bytes the SignerInfo came in.
    QIVASNBuffer key;
    const QIVASNCBuffer asRead = wanted.read_fields();
    if (!asRead.empty()) key.append(asRead);
    const bool keyed = !asRead.empty() || issuerAndSerialBytes(wanted.issuer, wanted.serialNumber, key);
    if (!keyed && (layer.carriesCertificates() || callbacks.fetchCert != nullptr)) return TREL_S_BAD_MESSAGE;
    QIVTRELLayerSigners::Answer& answer = layer.answerFor(keyed ? &key : nullptr);
    if (!answer.decided) {
        if (layer.carriesCertificates()) {
            // Only the message's certificates are consulted when it carries any.
            const QIVASNx509Certificate* candidate = layer.carried(key);
            answer.status = candidate != nullptr ? carriedSigner(*m_pki, callbacks, *candidate, key, answer.signer)
                                                 : TREL_S_NOT_FOUND;
        } else {
            answer.status = callbacks.fetchCert != nullptr ? fetchedSigner(callbacks, key, answer.signer)
                                                           : TREL_S_NOT_FOUND;
            if (answer.status == TREL_S_NOT_FOUND)
                answer.status = keyDatabaseSigner(*m_pki, wanted, keyed ? &key : nullptr, answer.signer);
        }
        answer.decided = true;
    }
    if (answer.status == TREL_S_SUCCESS) *signer = &answer.signer;
    return answer.status;
}

OM_uint32 QIVTRELPKCS7Builder::verifyCurrentSigner(const QIVTRELSignerInfo& signerInfo, const QIVKRYKey& publicKey,
                                                   const QIVASNSegments& data, bool* result) {
    TREL_SCOPE("QIVTRELPKCS7Builder::verifyCurrentSigner");
    const int kind = determineQualityOfSigning(signerInfo.digestAlgorithm);
    if (!isRsaSignature(signerInfo.digestEncryptionAlgorithm, kind)) return TREL_S_SIGNATURE_ALG_UNSUPPORTED;
    QIVASNCBuffer signature;
    signerInfo.encryptedDigest.get_value(signature);
    const QIVKRYAlgorithmFactory* factory = m_pki->getAlgorithm();
    return trelCatch({{TREL_S_VERIFY_FAILED}, {TREL_S_NO_MEMORY}}, [&]() -> OM_uint32 {
        switch (kind) {
            case DIGEST_MD5:
                *result = QIVKRYUtility::verifyData_MD5WithRSA(publicKey, data, signature, factory);
                return TREL_S_SUCCESS;
            case DIGEST_MD2:
                *result = QIVKRYUtility::verifyData_MD2WithRSA(publicKey, data, signature, factory);
                return TREL_S_SUCCESS;
            case DIGEST_SHA1:
                *result = QIVKRYUtility::verifyData_SHA1WithRSA(publicKey, data, signature, factory);
                return TREL_S_SUCCESS;
            default:
                return TREL_S_DIGEST_UNSUPPORTED;
        }
    });
}

OM_uint32 QIVTRELPKCS7Builder::parseSignedData(QIVTRELAlgorithmList** digestAlgorithms,
                                               QIVTRELInternalNameSet** signers, QIVTRELContentInfo** message,
                                               QIVASNBuffer* external, QIVTRELContentInfo** inner,
                                               struct tm* signingTime) {
    TREL_SCOPE("QIVTRELPKCS7Builder::parseSignedData");
    *digestAlgorithms = nullptr;
    *signers = nullptr;
    std::memset(signingTime, 0, sizeof *signingTime);
    const QIVTRELContent& layer = (*message)->content.get();
    if (!isContentTypeEqual(**message, TRELGetOID(TREL_OID_PKCS7_SIGNED_DATA)) ||
        layer.selected() != QIVTRELContent::SIGNED_DATA) {
        TREL_MESSAGE("QIVTRELPKCS7Builder::parseSignedData called with something that wasn't signed data");
        return TREL_S_BAD_MESSAGE;
    }
    const QIVTRELSignedData& signedData = layer.signedData();
    // A signed layer lists the digest algorithms its signers use; none at all
    // is not a SignedData that anyone wrote.
    if (signedData.digestAlgorithms.get_child_count() == 0) return TREL_S_BAD_MESSAGE;

    CarriedContent carried;
    QIVASNSegments content;
    if (external != nullptr)
        content = external->view();
    else if (!carried.read((*message)->content.get().signedData().contentInfo, content))
        return TREL_S_BAD_MESSAGE;

    const QIVKRYAlgorithmFactory* factory = m_pki->getAlgorithm();
    // The content's digest of each kind, made for the first signer that
    // needs it: the content does not change within the layer, and the
    // message decides how many signers there are.
    std::unique_ptr<QIVASNBuffer> digests[DIGEST_SHA1 + 1];
    OM_uint32 digestStatus[DIGEST_SHA1 + 1] = {};
    OM_uint32 status = TREL_S_SUCCESS;
    const QIVTRELSignerInfos& signerInfos = signedData.signerInfos;
    const QIVASNExtendedCertsAndCertificates& certificates = signedData.certificates.get();
    QIVTRELLayerSigners layerSigners(certificates);
    for (unsigned i = 0; i < signerInfos.get_child_count(); ++i) {
        const QIVTRELSignerInfo& signerInfo = *signerInfos.get(i);
        const QIVTRELSigner* signer = nullptr;
        status = findSignerCertificate(signerInfo, layerSigners, &signer);
        if (status == TREL_S_NOT_FOUND) continue;
        if (status != TREL_S_SUCCESS) break;
        const QIVKRYKey& publicKey = signer->publicKey;

        const int kind = determineQualityOfSigning(signerInfo.digestAlgorithm);
        if (kind < DIGEST_MD5 || kind > DIGEST_SHA1) {
            status = TREL_S_DIGEST_UNSUPPORTED;
            continue;
        }
        if (!digests[kind] && digestStatus[kind] == TREL_S_SUCCESS) {
            QIVASNBuffer* made = nullptr;
            digestStatus[kind] = digestOfKind(kind, content, &made, factory);
            digests[kind].reset(made);
        }
        status = digestStatus[kind];
        if (status != TREL_S_SUCCESS) continue;
        const QIVASNBuffer& contentDigest = *digests[kind];

        // With authenticated attributes the signature covers them (as a SET)
        // and they carry the content's digest; without them it covers the
        // content itself.
        const QIVASNAttributes& attributes = signerInfo.authenticatedAttributes.get();
        QIVASNBuffer signedBytes;
        QIVASNSegments data = content;
        const QIVASNAttribute* timeAttribute = nullptr;
        if (attributes.get_child_count() != 0) {
            const QIVASNAttribute* digestAttribute = nullptr;
            // Attributes that do not name this content, or no matching
            // messageDigest: nothing is signed that could be checked, and
            // the signer is not verified.
            if (!signedAttributesWellFormed(attributes, signedData.contentInfo.contentType, digestAttribute,
                                            timeAttribute) ||
                !messageDigestMatches(*digestAttribute, contentDigest))
                continue;
            if (!signedAttributeBytes(attributes, signedBytes)) continue;
            data = signedBytes.view();
        }

        bool verified = false;
        status = verifyCurrentSigner(signerInfo, publicKey, data, &verified);
        if (status != TREL_S_SUCCESS || !verified) continue;

        if (timeAttribute != nullptr) readSigningTime(*timeAttribute, signingTime);

        QIVTRELInternalName name;
        status = name.Set(TRELGetOID(TREL_OID_NT_USER_NAME), signer->text);
        if (status != TREL_S_SUCCESS) break;
        auto algorithm = std::make_unique<QIVASNAlgorithmID>(signerInfo.digestAlgorithm);
        if (*signers == nullptr) *signers = new QIVTRELInternalNameSet;
        if (*digestAlgorithms == nullptr) *digestAlgorithms = new QIVTRELAlgorithmList;
        int index = 0;
        status = (*signers)->AddMember(&name, index);
        if (status != TREL_S_SUCCESS) break;
        (*digestAlgorithms)->push_back(algorithm.release());
    }

    if (status == TREL_S_SUCCESS) {
        auto read = std::make_unique<QIVTRELContentInfo>();
        if (takeInnerContent(**message, *read) != QIVASN_OK) {
            status = TREL_S_BAD_MESSAGE;
        } else {
            if (*inner != read.get()) delete *inner;
            *inner = read.release();
        }
    }
    if (status != TREL_S_SUCCESS) {
        releaseObjectList(digestAlgorithms);
        releaseNameSet(signers);
        std::memset(signingTime, 0, sizeof *signingTime);
        return status;
    }
    return *signers == nullptr ? TREL_S_NOT_VERIFIED : TREL_S_SUCCESS;
}
