// Every protection type and quality of protection, protected and then
// unprotected through the C interface: the content comes back, and the type
// and QOPs read back as the message shows them (the no-certificate types as
// their certificate-carrying shapes, default QOPs as their algorithms).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trel_idup/protect_fixture.h"
#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;
using trel_unprotect_test::kUntouchedQop;
using trel_unprotect_test::Result;
using trel_unprotect_test::subject;

int readBackType(int type) {
    switch (type) {
        case 4:
        case 5:
        case 9:
            return 3;
        case 8:
            return 1;
        case 10:
            return 6;
        case 11:
            return 7;
        default:
            return type;
    }
}

OM_uint32 readBackSignQop(OM_uint32 qop) { return qop == 0 ? 0x300 : qop; }

OM_uint32 readBackEncryptionQop(OM_uint32 qop) {
    switch (qop) {
        case 0:
        case 0x500:
            return 0x100;
        case 0x400:
            return 0x200;
        default:
            return qop;
    }
}

TEST(UnprotectRoundTrip, EveryTypeAndQualityOfProtection) {
    // One record that may sign, verify, encrypt and decrypt; it is its own recipient.
    Env env("main.kdb", trel_fixtures::kMainPassword, {"nokeyusage"});
    trel_protect_test::Targets targets(env.container, {"nokeyusage"});
    const Bytes content = trel_cms::bytes("round trip content");
    const OM_uint32 signQops[] = {0, 0x100, 0x200, 0x300};
    const OM_uint32 encryptionQops[] = {0, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800};

    struct Case {
        int type;
        OM_uint32 signQop, encryptionQop;
    };
    std::vector<Case> cases;
    for (int type : {1, 7, 8, 11})
        for (OM_uint32 s : signQops) cases.push_back({type, s, 0x1F00});
    for (OM_uint32 e : encryptionQops) cases.push_back({2, 0xF00, e});
    // Both layers: every encryption QOP, the sign QOPs taken in turn.
    for (int type : {3, 4, 5, 6, 9, 10})
        for (std::size_t i = 0; i < sizeof encryptionQops / sizeof *encryptionQops; ++i)
            cases.push_back({type, signQops[(i + type) % 4], encryptionQops[i]});

    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " sign QOP " + std::to_string(c.signQop) +
                     " encryption QOP " + std::to_string(c.encryptionQop));
        const bool isSigned = c.type != 2;
        const bool encrypts = c.encryptionQop != 0x1F00;
        const bool detached = c.type == 7 || c.type == 11;
        trel_protect_test::Protected p = trel_protect_test::protect(env.handle(), c.type, c.signQop, c.encryptionQop,
                                                                    encrypts ? targets.get() : nullptr, content);
        ASSERT_EQ(p.major, GSS_S_COMPLETE) << "protect minor " << p.minor;
        Result r = detached ? env.unprotect(content, &p.detached) : env.unprotect(p.message);
        ASSERT_EQ(r.major, GSS_S_COMPLETE) << "unprotect minor " << r.minor;
        EXPECT_EQ(r.minor, 0u);
        EXPECT_EQ(r.type, readBackType(c.type));
        if (detached) {
            EXPECT_TRUE(r.dataNull);
        } else {
            EXPECT_EQ(r.data, content);
        }
        EXPECT_EQ(r.signQop, isSigned ? readBackSignQop(c.signQop) : kUntouchedQop);
        EXPECT_EQ(r.encryptionQop, encrypts ? readBackEncryptionQop(c.encryptionQop) : kUntouchedQop);
        EXPECT_EQ(r.originator, isSigned ? subject("TREL Test No Key Usage") : "");
        EXPECT_TRUE(r.auxEmpty);
        if (isSigned) {
            EXPECT_NE(r.time.tm_year, 0);
        } else {
            EXPECT_EQ(r.time.tm_year, 0);
        }
    }
}

TEST(UnprotectRoundTrip, EveryCipherAtBlockBoundaries) {
    // An outermost enveloped layer is encrypted while it is written, into
    // room measured beforehand: every cipher's padding must fill it exactly,
    // whether the content ends inside a block or on its edge.
    Env env("main.kdb", trel_fixtures::kMainPassword, {"nokeyusage"});
    trel_protect_test::Targets targets(env.container, {"nokeyusage"});
    for (OM_uint32 qop : {0x100u, 0x200u, 0x300u, 0x400u, 0x600u, 0x700u, 0x800u}) {
        for (int type : {2, 3, 6}) {
            for (std::size_t length : {1u, 7u, 8u, 15u, 16u, 17u, 33u}) {
                SCOPED_TRACE("QOP " + std::to_string(qop) + " type " + std::to_string(type) + " length " +
                             std::to_string(length));
                Bytes content(length);
                for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<unsigned char>(i * 7 + 1);
                trel_protect_test::Protected p =
                    trel_protect_test::protect(env.handle(), type, type == 2 ? 0xF00 : 0x300, qop, targets.get(), content);
                ASSERT_EQ(p.major, GSS_S_COMPLETE) << "protect minor " << p.minor;
                Result r = env.unprotect(p.message);
                ASSERT_EQ(r.major, GSS_S_COMPLETE) << "unprotect minor " << r.minor;
                EXPECT_EQ(r.data, content);
            }
        }
    }
}

}  // namespace
