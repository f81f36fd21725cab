// The nested protection types and the services an environment needs for
// them, checked after the message has been read.
#include <gtest/gtest.h>

#include <vector>

#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::Result;
using trel_unprotect_test::subject;

const Bytes kContent = trel_cms::bytes("nested content");

// Owns a GSS OID set built from TREL service numbers. The destructor releases the set, so the
// object must live as long as anything that uses it.
struct ServiceSet {
    gss_OID_set set = GSS_C_NO_OID_SET;
    explicit ServiceSet(std::initializer_list<int> services) {
        OM_uint32 minor = 0;
        // The set has to exist before members are added, as gss_add_oid_set_member extends the one
        // it is given.
        gss_create_empty_oid_set(&minor, &set);
        for (int s : services) gss_add_oid_set_member(&minor, TRELGetOID(s), &set);
    }
    ~ServiceSet() {
        OM_uint32 minor = 0;
        gss_release_oid_set(&minor, &set);
    }
};

TEST(UnprotectTypes, NestingsOfRfc2315) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"});
    // The type tells the outer layer: 6 is a signature around an envelope, 3 an envelope around a
    // signature. The QOPs follow the algorithms: sha1 reads back as 0x300 and md5 as 0x200, des3
    // as 0x100, rc2-128 as 0x300 and aes128 as 0x700.
    const struct {
        const char* what;
        Bytes message;
        int type;
        OM_uint32 signQop, encryptionQop;
    } cases[] = {
        {"encrypt then sign", trel_cms::encryptThenSign(trel_cms::encrypt(kContent, "aes128")), 6, 0x300, 0x700},
        {"encrypt then sign, md5", trel_cms::encryptThenSign(trel_cms::encrypt(kContent, "des3"), "md5"), 6, 0x200,
         0x100},
        {"sign then encrypt", trel_cms::signThenEncrypt(trel_cms::sign(kContent), "des3"), 3, 0x300, 0x100},
        {"sign then encrypt, no certificate", trel_cms::signThenEncrypt(trel_cms::sign(kContent, "sha1", "-nocerts"),
                                                                         "rc2-128"),
         3, 0x300, 0x300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = env.unprotect(c.message);
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.data, kContent);
        EXPECT_EQ(r.signQop, c.signQop);
        EXPECT_EQ(r.encryptionQop, c.encryptionQop);
        EXPECT_EQ(r.originator, subject("TREL Test Signer"));
        // tm_year counts from 1900, so a nonzero year shows that the signing time was filled in,
        // from the inner layer as well as from the outer.
        EXPECT_NE(r.time.tm_year, 0);
    }

    // The signed layer verifies; the enveloped one inside is for someone else.
    Result r = env.unprotect(trel_cms::encryptThenSign(trel_cms::encrypt(kContent, "aes128", {"outsider"})));
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 43u);
    // Although the outer signature verified, a failed call names no originator.
    EXPECT_EQ(r.originator, "");
}

TEST(UnprotectTypes, ServicesAreCheckedAfterTheParse) {
    const Bytes signedMessage = trel_cms::sign(kContent);
    const Bytes detached = trel_cms::signDetached(kContent);
    const Bytes enveloped = trel_cms::encrypt(kContent, "des3");
    // Both nested messages reuse the single-layer ones, so a row that fails on a nested message
    // can be compared with the row for its inner layer.
    const Bytes six = trel_cms::encryptThenSign(enveloped);
    const Bytes three = trel_cms::signThenEncrypt(signedMessage, "aes256");
    Bytes forged = signedMessage;
    // Flipping one bit leaves every length as it was, so the message still parses and only the
    // signature check can fail.
    forged[forged.size() - 3] ^= 0x40;  // inside the signature

    // Declared before the environments, so that the sets are destroyed after them.
    ServiceSet decryptOnly({TREL_OID_IDUP_DECRYPT});
    ServiceSet verifyOnly({TREL_OID_IDUP_VERIFY});
    // The two environments differ only in their service set; key database and records are the
    // same, so a different result comes from the services alone.
    Env noVerify("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}, decryptOnly.set);
    Env noDecrypt("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}, verifyOnly.set);
    // The same nested message gives 41 or 42 depending on which service is absent. The forged row
    // gives 33 and not 41 although the verify service is absent too, which fixes the order:
    // signature first, services second.
    const struct {
        const char* what;
        const Env& env;
        const Bytes& message;
        bool isDetached;
        OM_uint32 major, minor;
    } cases[] = {
        {"signed, no verify service", noVerify, signedMessage, false, GSS_S_FAILURE, 41},
        {"detached, no verify service", noVerify, detached, true, GSS_S_FAILURE, 41},
        {"encrypt then sign, no verify service", noVerify, six, false, GSS_S_FAILURE, 41},
        {"sign then encrypt, no verify service", noVerify, three, false, GSS_S_FAILURE, 41},
        {"enveloped, no verify service needed", noVerify, enveloped, false, GSS_S_COMPLETE, 0},
        {"a forged signature fails in the parse first", noVerify, forged, false, GSS_S_FAILURE, 33},
        {"enveloped, no decrypt service", noDecrypt, enveloped, false, GSS_S_FAILURE, 42},
        {"encrypt then sign, no decrypt service", noDecrypt, six, false, GSS_S_FAILURE, 42},
        {"sign then encrypt, no decrypt service", noDecrypt, three, false, GSS_S_FAILURE, 42},
        {"signed, no decrypt service needed", noDecrypt, signedMessage, false, GSS_S_COMPLETE, 0},
        {"detached, no decrypt service needed", noDecrypt, detached, true, GSS_S_COMPLETE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For a detached signature the content is the input and the signature the second argument;
        // otherwise the message is the input.
        Result r = c.isDetached ? c.env.unprotect(kContent, &c.message) : c.env.unprotect(c.message);
        EXPECT_EQ(r.major, c.major);
        EXPECT_EQ(r.minor, c.minor);
    }
}

TEST(UnprotectTypes, ArgumentChecks) {
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    const Bytes message = trel_cms::sign(kContent);
    gss_buffer_desc in{message.size(), const_cast<unsigned char*>(message.data())};
    // A nonzero length without a value, so this cannot pass for an empty buffer.
    gss_buffer_desc noValue{4, nullptr};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
    // Without a place for the minor status only the major one can be checked, so this call stands
    // outside the table.
    EXPECT_EQ(idup_se_singlebuffer_unprotect(env.handle(), &in, nullptr, nullptr, &out, info), GSS_S_FAILURE);
    const struct {
        const char* what;
        idup_env_t env;
        gss_buffer_t input;
        gss_buffer_t detached;
        gss_buffer_t output;
        idup_pidu_information_t info;
    } cases[] = {
        {"no environment", nullptr, &in, nullptr, &out, info},
        {"no input", env.handle(), nullptr, nullptr, &out, info},
        {"input without value", env.handle(), &noValue, nullptr, &out, info},
        {"no output without a detached signature", env.handle(), &in, nullptr, nullptr, info},
        {"detached signature without value", env.handle(), &in, &noValue, &out, info},
        {"no PIDU information", env.handle(), &in, nullptr, &out, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no row expects, so that the 10 left by the row before cannot satisfy the check.
        minor = 99;
        EXPECT_EQ(idup_se_singlebuffer_unprotect(c.env, c.input, c.detached, &minor, c.output, c.info),
                  GSS_S_FAILURE);
        EXPECT_EQ(minor, 10u);
    }
    // A record without its protect options.
    idup_protect_options_t options = info->protect_options;
    // The pointer is saved first and put back after the call, since the record is used again below
    // and must be whole when it is released.
    info->protect_options = nullptr;
    EXPECT_EQ(idup_se_singlebuffer_unprotect(env.handle(), &in, nullptr, &minor, &out, info), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    info->protect_options = options;
    // An earlier originator name is released and replaced.
    EXPECT_EQ(idup_se_singlebuffer_unprotect(env.handle(), &in, nullptr, &minor, &out, info), GSS_S_COMPLETE);
    // The next call writes a new buffer into out, so the first content is released before its
    // pointer is lost.
    gss_release_buffer(&minor, &out);
    EXPECT_EQ(idup_se_singlebuffer_unprotect(env.handle(), &in, nullptr, &minor, &out, info), GSS_S_COMPLETE);
    // The string is built without a length, so the originator's value has to end in a NUL.
    EXPECT_EQ(std::string(static_cast<const char*>(info->originator_name->value)), subject("TREL Test Signer"));
    gss_release_buffer(&minor, &out);
    idup_se_release_pidu_information(&minor, &info);
}

}  // namespace
