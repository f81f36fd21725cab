// The parse members below the C interface: what the signer names say about
// where a certificate came from, what the driver hands back on its edge
// cases, and the enveloped layer's recipient output.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/asn1/qivasnalgorithmid.h"
#include "trel_idup/unprotect_fixture.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_pkcs7/src/gssenvpki.h"
#include "trel_pkcs7/src/pkcs7builder.h"
#include "trel_pkcs7/src/pkcs7protectiontype.h"
#include "trel_pkcs7/src/pkcs7rc2.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;

// One parse with a builder and view of its own; the outputs are released at the end.
struct Parsed {
    // The pointers start out null, so the destructor can release whatever the parse left, also
    // after a failure.
    OM_uint32 status = 0;
    QIVTRELProtectionType* type = nullptr;
    QIVASNAlgorithmID* contentAlgorithm = nullptr;
    QIVASNAlgorithmID* digestAlgorithm = nullptr;
    QIVTRELInternalNameSet* signers = nullptr;
    QIVASNBuffer data;
    struct tm time {};

    // The builder, the key interface and the input are gone when the constructor returns, so the
    // outputs read later must not depend on them. The status is stored for each test to judge.
    Parsed(idup_env_t handle, const Bytes& message) {
        QIVTRELGSSEnvPKI pki;
        pki.setEnvHandle(handle);
        QIVTRELPKCS7Builder builder;
        builder.setPKIInterface(&pki);
        QIVASNBuffer input;
        input.append(message.data(), message.size());
        QIVTRELInputList list{&input};
        status = builder.parse(list, nullptr, &type, &contentAlgorithm, &digestAlgorithm, data, &signers, &time);
    }
    ~Parsed() {
        delete type;
        delete contentAlgorithm;
        delete digestAlgorithm;
        // The signer set goes back through the builder's own release function, which takes the
        // address of the pointer, and not through delete.
        QIVTRELPKCS7Builder::releaseNameSet(&signers);
    }
    std::string firstSigner() const {
        QIVTRELInternalName* first = signers != nullptr ? signers->GetMember(nullptr) : nullptr;
        // Built from the stored length, so a NUL counted in it stays in the result. The expected
        // strings append '\0' for that reason. A missing or empty set gives an empty string.
        return first != nullptr ? std::string(first->text, first->length) : "";
    }
};

const std::string kSignerSubject = "CN=TREL Test Signer,OU=Users,O=TREL Test PKI,C=DE";

// The callback is a plain function without state of its own, so its bytes and the buffer
// describing them are globals, which also outlive its return. The DER has to be loaded before the
// parse starts.
gss_buffer_desc g_fetched{0, nullptr};
Bytes g_signerDer;
gss_buffer_t fetchSigner(gss_buffer_t) {
    g_fetched = {g_signerDer.size(), g_signerDer.data()};
    return &g_fetched;
}

TEST(BuilderParse, SignerNamesSayWhereTheCertificateCameFrom) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes content = trel_cms::bytes("signed");
    {
        Parsed p(env.handle(), trel_cms::sign(content));
        ASSERT_EQ(p.status, 0u);
        // The NUL counts in the name's length.
        EXPECT_EQ(p.firstSigner(), std::string("retreived from cert\n") + kSignerSubject + '\0');
        EXPECT_EQ(p.type->getValue(), 1u);
        EXPECT_EQ(p.contentAlgorithm, nullptr);
        ASSERT_NE(p.digestAlgorithm, nullptr);
    }
    {
        // With -nocerts the message carries no certificate, so the signer's has to be looked up,
        // here in the key database.
        Parsed p(env.handle(), trel_cms::sign(content, "sha1", "-nocerts"));
        ASSERT_EQ(p.status, 0u);
        EXPECT_EQ(p.firstSigner(), std::string("retreived from kdb\n") + kSignerSubject + '\0');
    }
    {
        g_signerDer = trel_fixtures::read("signer.der");
        // The message is of the same kind and the database still holds the signer, yet the name
        // now says cache: the fetch callback is asked ahead of the database.
        env.setCallbacks({nullptr, nullptr, fetchSigner, nullptr});
        Parsed p(env.handle(), trel_cms::sign(content, "sha1", "-nocerts"));
        ASSERT_EQ(p.status, 0u);
        EXPECT_EQ(p.firstSigner(), std::string("retreived from cache\n") + kSignerSubject + '\0');
    }
}

TEST(BuilderParse, DriverEdgeCases) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"});
    const Bytes content = trel_cms::bytes("edge");
    {
        // Data alone: no protection was found, so no holder comes back.
        trel_tlv::Node data = trel_tlv::constructed(
            0x30, {trel_tlv::primitive(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01}),
                   trel_tlv::constructed(0xa0, {trel_tlv::primitive(0x04, content)})});
        Parsed p(env.handle(), data.encode());
        EXPECT_EQ(p.status, 0u);
        EXPECT_EQ(p.type, nullptr);
        EXPECT_EQ(Bytes(p.data.data(), p.data.data() + p.data.length()), content);
    }
    {
        Parsed p(env.handle(), trel_cms::encrypt(content, "aes256"));
        ASSERT_EQ(p.status, 0u);
        EXPECT_EQ(p.type->getValue(), 2u);
        EXPECT_NE(p.contentAlgorithm, nullptr);
        EXPECT_EQ(p.digestAlgorithm, nullptr);
        EXPECT_EQ(p.signers, nullptr);
    }
    {
        // A verified signed layer around an envelope for someone else: the
        // driver releases the holder and the algorithms, the signers are the
        // caller's to release.
        Parsed p(env.handle(), trel_cms::encryptThenSign(trel_cms::encrypt(content, "aes128", {"outsider"})));
        // The signed layer is outermost and is verified first, so its signers are already known
        // when the envelope inside turns out to have no key here. A caller therefore has to
        // release the signer set after a failure too.
        EXPECT_EQ(p.status, 43u);
        EXPECT_EQ(p.type, nullptr);
        EXPECT_EQ(p.digestAlgorithm, nullptr);
        EXPECT_EQ(p.contentAlgorithm, nullptr);
        EXPECT_EQ(p.firstSigner(), std::string("retreived from cert\n") + kSignerSubject + '\0');
    }
    {
        // The header promises 3 content bytes but just 2 follow, so decoding fails before any
        // layer is recognised.
        Parsed p(env.handle(), Bytes{0x30, 0x03, 0x02, 0x01});
        EXPECT_EQ(p.status, 44u);
        EXPECT_EQ(p.type, nullptr);
        EXPECT_EQ(p.signers, nullptr);
    }
}

// The enveloped layer on its own, with a recipient output.
OM_uint32 openEnvelope(idup_env_t handle, const Bytes& message, QIVTRELInternalNameSet** recipients,
                       std::unique_ptr<QIVTRELContentInfo>& inner) {
    QIVTRELGSSEnvPKI pki;
    pki.setEnvHandle(handle);
    QIVTRELPKCS7Builder builder;
    builder.setPKIInterface(&pki);
    // Allocated on the heap because parseEnvelopedData takes the layer over and sets the pointer
    // to null, whether it succeeds or fails.
    QIVTRELContentInfo* layer = new QIVTRELContentInfo;
    EXPECT_EQ(qivasn_decode_all(*layer, QIVASNCBuffer(message.data(), message.size())), 0);
    QIVTRELContentInfo* out = nullptr;
    QIVASNAlgorithmID* algorithm = nullptr;
    OM_uint32 status = builder.parseEnvelopedData(recipients, &layer, &out, &algorithm);
    EXPECT_EQ(layer, nullptr);  // consumed
    // Also frees the content left by an earlier call through the same pointer.
    inner.reset(out);
    delete algorithm;
    return status;
}

TEST(BuilderParse, EnvelopedLayerRecipientOutput) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"});
    const Bytes content = trel_cms::bytes("for the recipients");
    // The set already has a member before the call, which shows that recipients are appended and
    // not put in place of what is there.
    QIVTRELInternalNameSet* recipients = new QIVTRELInternalNameSet;
    QIVTRELInternalName earlier;
    gss_buffer_desc text{7, const_cast<char*>("earlier")};
    ASSERT_EQ(earlier.Set(nullptr, &text), 0u);
    int index = 0;
    ASSERT_EQ(recipients->AddMember(&earlier, index), 0u);

    std::unique_ptr<QIVTRELContentInfo> inner;
    ASSERT_EQ(openEnvelope(env.handle(), trel_cms::encrypt(content, "des3"), &recipients, inner), 0u);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(recipients->GetCount(), 2u);
    // The inner call gives the first member, "earlier", and the outer one its successor, the
    // recipient just added.
    QIVTRELInternalName* added = recipients->GetMember(recipients->GetMember(nullptr));
    ASSERT_NE(added, nullptr);
    EXPECT_NE(std::string(added->text).find("TREL Test Data Encipherer"), std::string::npos) << added->text;

    // A failure releases the whole set.
    EXPECT_EQ(openEnvelope(env.handle(), trel_cms::encrypt(content, "des3", {"outsider"}), &recipients, inner), 43u);
    // The member added by the caller goes with the set, so after a failure neither the set nor a
    // member taken from it may be used.
    EXPECT_EQ(recipients, nullptr);
}

TEST(BuilderParse, RC2VersionsReadBackAsTheirEffectiveBits) {
    // The round trip holds only if no two sizes share a version, so the whole range is walked. The
    // assertion stops at the first size that fails and prints it.
    for (unsigned bits = 1; bits <= 1024; ++bits) ASSERT_EQ(trelRC2EffectiveBits(trelRC2Version(bits)), bits) << bits;
    // The version of 0 bits, and versions past the range, name no key size.
    EXPECT_EQ(trelRC2EffectiveBits(trelRC2Version(0)), 0u);
    // The largest size is 1024, so 1025 is the first version past the range. Both it and a
    // negative version give 0, which callers can tell from a real size.
    EXPECT_EQ(trelRC2EffectiveBits(1025), 0u);
    EXPECT_EQ(trelRC2EffectiveBits(-1), 0u);
}

}  // namespace
