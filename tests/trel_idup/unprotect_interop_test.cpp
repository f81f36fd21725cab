// Messages that the openssl cms command writes, unprotected through the C
// interface: the type, content, signer and qualities of protection come back
// as the command made them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::kUntouchedQop;
using trel_unprotect_test::Result;
using trel_unprotect_test::subject;

// The tests pass a message from the command to the one-call unprotect of Env and check the result
// fields, including those that must keep their starting values.
class UnprotectInterop : public ::testing::Test {
protected:
    UnprotectInterop() : env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"}) {}
    static constexpr char kText[] = "interoperable content\n\0with a NUL";
    // The length comes from sizeof less the closing NUL, 33 bytes. Code that took the content for
    // a C string would stop after 22, at the NUL in the middle.
    const Bytes content = Bytes(kText, kText + sizeof kText - 1);
    Env env;
};

TEST_F(UnprotectInterop, SignedMessages) {
    const struct {
        const char* what;
        Bytes message;
        // The value follows the digest: 0x300 for SHA-1 and 0x200 for MD5. Certificates,
        // attributes and streaming have no influence on it.
        OM_uint32 signQop;
    } cases[] = {
        {"-md sha1, certificate included", trel_cms::sign(content, "sha1"), 0x300},
        {"-md sha1 -nocerts, signer in the key database", trel_cms::sign(content, "sha1", "-nocerts"), 0x300},
        {"-md md5", trel_cms::sign(content, "md5"), 0x200},
        {"with the chain: three certificates", trel_cms::sign(content, "sha1", "-certfile {chain.pem}"), 0x300},
        {"-noattr: the signature covers the content itself", trel_cms::sign(content, "sha1", "-noattr"), 0x300},
        {"-stream: BER with indefinite lengths", trel_cms::sign(content, "sha1", "-stream"), 0x300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The messages were signed shortly before, when the table was built, so the checks below
        // compare the day and leave out the time of day.
        std::time_t before = std::time(nullptr);
        Result r = env.unprotect(c.message);
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
        EXPECT_EQ(r.minor, 0u);
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.data, content);
        EXPECT_EQ(r.signQop, c.signQop);
        // Nothing was encrypted, so the field must still hold the value the fixture put there.
        EXPECT_EQ(r.encryptionQop, kUntouchedQop);
        EXPECT_EQ(r.originator, subject("TREL Test Signer"));
        // The reported length counts the closing NUL, which the string in the result leaves out.
        EXPECT_EQ(r.originatorLength, r.originator.size() + 1);
        EXPECT_TRUE(r.auxEmpty);
        // The text of the case picks the branch, so a case without signed attributes must have
        // "noattr" in its description.
        if (std::string(c.what).find("noattr") == std::string::npos) {
            // openssl writes the signing time in UTC; it comes back as those fields.
            struct tm now;
            gmtime_r(&before, &now);
            EXPECT_EQ(r.time.tm_year, now.tm_year);
            EXPECT_EQ(r.time.tm_yday, now.tm_yday);
            EXPECT_EQ(r.time.tm_wday, now.tm_wday);
        } else {
            // The signing time is a signed attribute, so without attributes there is none and the
            // structure stays zero. A day of the month of 0 cannot come from a real date.
            EXPECT_EQ(r.time.tm_year, 0);
            EXPECT_EQ(r.time.tm_mday, 0);
        }
    }
}

TEST_F(UnprotectInterop, DetachedSignatureVerifiesTheGivenContent) {
    Bytes signature = trel_cms::signDetached(content);
    // The fixture casts const away to fill the C buffers, so the copies are there to show that
    // neither input was written to.
    const Bytes signatureBefore = signature;
    Bytes given = content;
    Result r = env.unprotect(given, &signature);
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, 7);
    // The caller already has the content of a detached signature, so success gives back no data.
    EXPECT_TRUE(r.dataNull);
    EXPECT_EQ(r.signQop, 0x300u);
    EXPECT_EQ(r.encryptionQop, kUntouchedQop);
    EXPECT_EQ(r.originator, subject("TREL Test Signer"));
    EXPECT_EQ(given, content);
    EXPECT_EQ(signature, signatureBefore);

    Bytes other = trel_cms::bytes("other content");
    r = env.unprotect(other, &signature);
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 33u);
    // The type still has the fixture's starting value of -1: a failed verification reports no
    // protection type.
    EXPECT_EQ(r.type, -1);
}

TEST_F(UnprotectInterop, UnsupportedDigestIsPassedOver) {
    Result r = env.unprotect(trel_cms::sign(content, "sha256"));
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    // The digest is refused with a status of its own, 28, and not reported as a bad signature, 33.
    EXPECT_EQ(r.minor, 28u);
    EXPECT_TRUE(r.dataNull);
}

TEST_F(UnprotectInterop, EnvelopedMessages) {
    const struct {
        const char* cipher;
        // Encryption qualities are numbered apart from signature qualities: 0x300 is RC2 here,
        // whatever its key length, and SHA-1 in the signed cases.
        OM_uint32 qop;
    } cases[] = {
        {"des3", 0x100}, {"des", 0x200}, {"aes128", 0x700}, {"aes256", 0x800},
        {"rc2-40", 0x300}, {"rc2-64", 0x300}, {"rc2-128", 0x300},
    };
    for (const auto& c : cases) {
        // The second pass has the command stream its output, so each cipher is also read from BER
        // with indefinite lengths.
        for (const char* extra : {"", "-stream"}) {
            SCOPED_TRACE(std::string(c.cipher) + " " + extra);
            const Bytes message = trel_cms::encrypt(content, c.cipher, {"dataenc"}, extra);
            Bytes input = message;
            Result r = env.unprotect(input);
            ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
            EXPECT_EQ(r.type, 2);
            EXPECT_EQ(r.data, content);
            EXPECT_EQ(r.encryptionQop, c.qop);
            EXPECT_EQ(r.signQop, kUntouchedQop);
            // Enveloping alone names no signer and carries no signing time, so both results stay
            // empty.
            EXPECT_EQ(r.originator, "");
            EXPECT_EQ(r.time.tm_year, 0);
            EXPECT_EQ(input, message);
        }
    }
}

TEST_F(UnprotectInterop, RecipientChoice) {
    // The first RecipientInfo is for a certificate the credential does not hold.
    Result r = env.unprotect(trel_cms::encrypt(content, "aes128", {"outsider", "dataenc"}));
    EXPECT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.data, content);

    r = env.unprotect(trel_cms::encrypt(content, "aes128", {"outsider", "peer"}));
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    // Neither recipient is in the credential, so the search ends without a key. Above, the same
    // unknown first recipient was passed over because a known one followed.
    EXPECT_EQ(r.minor, 43u);

    // RSA-OAEP is not the key transport of these messages.
    r = env.unprotect(trel_cms::cms("-encrypt -aes128 -recip {dataenc.pem} -keyopt rsa_padding_mode:oaep", content));
    // The credential does hold this recipient, so the refusal is about the algorithm, 27, and not
    // about a missing recipient, 43.
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 27u);
}

TEST_F(UnprotectInterop, NestedMessagesFromTheCommand) {
    // Enveloping a signed message: openssl marks the plaintext as data, so the
    // content is the signed message itself.
    const Bytes signedMessage = trel_cms::sign(content);
    Result r = env.unprotect(trel_cms::encrypt(signedMessage, "des3"));
    ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
    EXPECT_EQ(r.type, 2);
    // The result is the complete signed message, which can be unprotected again. The type is 2,
    // plain enveloping, because the signature inside was not looked at.
    EXPECT_EQ(r.data, signedMessage);

    // Signing an enveloped message with its content type: CMS carries it as
    // an OCTET STRING where PKCS#7 has the EnvelopedData itself, so the
    // layer's content type and content disagree.
    const Bytes enveloped = trel_cms::encrypt(content, "des3");
    r = env.unprotect(trel_cms::sign(enveloped, "sha1", "-econtent_type pkcs7-envelopedData"));
    EXPECT_EQ(r.major, GSS_S_FAILURE);
    EXPECT_EQ(r.minor, 44u);
}

TEST_F(UnprotectInterop, SigningTimeIsUtcInAnyTimeZone) {
    // 2 January 2007 03:04:05 UTC, and a time that falls into the local
    // daylight-saving gap (25 March 2007 02:30, Central Europe).
    const struct {
        const char* utcTime;
        // The fields follow struct tm: years from 1900, months and days of the year from 0. 25
        // March 2007 is 107, month 2 and day 31 + 28 + 24 = 83.
        int year, mon, mday, hour, min, sec, wday, yday;
    } times[] = {
        {"070102030405Z", 107, 0, 2, 3, 4, 5, 2, 1},
        {"070325023000Z", 107, 2, 25, 2, 30, 0, 0, 83},
    };
    const char* savedTz = std::getenv("TZ");
    // setenv may overwrite or free the string that getenv returned, so the value is copied first.
    // Afterwards the pointer just tells whether TZ was set.
    std::string saved = savedTz ? savedTz : "";
    for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        setenv("TZ", tz, 1);
        // The C library takes over the changed variable here, before the messages are read in the
        // new zone.
        tzset();
        for (const auto& t : times) {
            SCOPED_TRACE(std::string(tz) + " " + t.utcTime);
            trel_tlv::Node tree = trel_tlv::parse(trel_cms::sign(content));
            trel_tlv::Node& si = trel_cms::firstSignerInfo(tree);
            bool replaced = false;
            for (trel_tlv::Node& attribute : si.child(0xa0).children) {
                // signingTime: 1.2.840.113549.1.9.5
                if (attribute[0].value == Bytes{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x05}) {
                    // The second element of an attribute is the SET of its values, and the time is
                    // the first of them.
                    attribute[1][0].value = trel_cms::bytes(t.utcTime);
                    replaced = true;
                }
            }
            ASSERT_TRUE(replaced);
            // The signature covers the attributes, so it must be made again after the time is
            // replaced; otherwise the message would fail before its time was reported.
            trel_cms::resign(si);
            Result r = env.unprotect(tree.encode());
            ASSERT_EQ(r.major, GSS_S_COMPLETE) << "minor " << r.minor;
            EXPECT_EQ(r.time.tm_year, t.year);
            EXPECT_EQ(r.time.tm_mon, t.mon);
            EXPECT_EQ(r.time.tm_mday, t.mday);
            EXPECT_EQ(r.time.tm_hour, t.hour);
            EXPECT_EQ(r.time.tm_min, t.min);
            EXPECT_EQ(r.time.tm_sec, t.sec);
            EXPECT_EQ(r.time.tm_wday, t.wday);
            EXPECT_EQ(r.time.tm_yday, t.yday);
        }
    }
    // An unset TZ and an empty one mean different zones, so a variable that was not set is removed
    // again instead of being set to the saved empty string.
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
