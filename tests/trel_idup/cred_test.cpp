// Acquiring, inquiring and releasing credentials through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Name;

// Reads a credential's subject through convert_name_to_dn. Both statuses are handed out before the
// failure return, so a test can check why a call was refused. A failure yields an empty string,
// which lets callers compare with "" where they only need to know that a subject exists.
std::string subjectOf(gss_cred_id_t cred, OM_uint32* minorOut = nullptr, OM_uint32* majorOut = nullptr) {
    OM_uint32 minor = 0;
    gss_buffer_t dn = nullptr;
    OM_uint32 major = convert_name_to_dn(&minor, cred, &dn);
    if (minorOut) *minorOut = minor;
    if (majorOut) *majorOut = major;
    if (major != GSS_S_COMPLETE) return "";
    // The length covers the terminator, so a DN of 30 characters has length 31. The string below
    // is built from the pointer alone and stops at that NUL.
    EXPECT_EQ(dn->length, std::strlen(static_cast<char*>(dn->value)) + 1) << "NUL counted";
    std::string text(static_cast<char*>(dn->value));
    // The text is already copied when the buffer goes. This call writes to minor again, so
    // minorOut has to be filled before it.
    idup_release_buffer(&minor, &dn);
    return text;
}

// The rows compare whole masks, not single bits. All four usages make 0x78, which is 0x40 + 0x20 +
// 0x10 + 0x08. A record that may sign but not decrypt loses 0x10 and leaves 0x68; one that
// decrypts but does not sign loses 0x20 and leaves 0x58.
TEST(AcquireCred, GrantedUsageByKeyUsage) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Container odd("odd.kdb", trel_fixtures::kOddPassword);
    // The container is held by reference, so both containers must be declared before the table and
    // outlive it.
    struct Case {
        const Container& container;
        const char* label;  // null: no desired name
        OM_uint32 requested;
        // The grant stays within the request, except where the request holds none of the four
        // known bits; then it counts as a request for 0x78.
        OM_uint32 granted;
        // Null in exactly the rows whose grant has neither 0x20 nor 0x10, since encrypting and
        // verifying need no record of one's own.
        const char* firstSubjectCN;  // the signing record, or null for none
    };
    const Case cases[] = {
        // digitalSignature only: sign, never decrypt
        {main, "signer", TREL_CRED_USAGE_ALL, 0x68, "TREL Test Signer"},
        {main, "signer", TREL_CRED_USAGE_DECRYPT, 0, nullptr},
        // keyEncipherment alone does not make a decryption record
        {main, "decrypter", TREL_CRED_USAGE_DECRYPT, 0, nullptr},
        {main, "decrypter", TREL_CRED_USAGE_ALL, 0x48, nullptr},
        // dataEncipherment does
        {main, "dataenc", TREL_CRED_USAGE_DECRYPT, 0x10, "TREL Test Data Encipherer"},
        {main, "dataenc", TREL_CRED_USAGE_ALL, 0x58, "TREL Test Data Encipherer"},
        // no KeyUsage extension: every usage
        {main, "nokeyusage", TREL_CRED_USAGE_ALL, 0x78, "TREL Test No Key Usage"},
        {main, "nokeyusage", 0x30, 0x30, "TREL Test No Key Usage"},
        // absent, or only unknown bits: all four asked for
        {main, "nokeyusage", 0, 0x78, "TREL Test No Key Usage"},
        {main, "nokeyusage", 0x80, 0x78, "TREL Test No Key Usage"},
        {main, "signer", TREL_CRED_USAGE_ENCRYPT | TREL_CRED_USAGE_VERIFY, 0x48, nullptr},
        // selected for signing; keyEncipherment then grants decryption too
        {odd, "selfsigned-\xc3\xa4", 0x30, 0x30, "TREL Test Self-Signed End Entity"},
        // no name: nothing selected, encrypt and verify only
        {main, nullptr, TREL_CRED_USAGE_ALL, 0x48, nullptr},
        // the first record of two with one label is the only one tried
        {odd, "dup", TREL_CRED_USAGE_SIGN, 0x20, "TREL Test Signer"},
        {odd, "dup", TREL_CRED_USAGE_DECRYPT, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label ? c.label : "(no name)") + " requested " + std::to_string(c.requested));
        std::unique_ptr<Name> name;
        // Built only for rows with a label, so that the others really pass GSS_C_NO_NAME and not a
        // name with empty text. The pointer keeps the name alive past the acquisition.
        if (c.label) name = std::make_unique<Name>(c.container.userName({c.label}));
        Acquired a;
        a.acquire(c.container, name ? name->get() : GSS_C_NO_NAME, c.requested);
        // A grant of 0 still completes: the signer asked only for decryption passes here with an
        // empty mask. Callers therefore have to look at the mask, not just at the major status.
        ASSERT_EQ(a.major, GSS_S_COMPLETE) << a.minor;
        EXPECT_EQ(a.minor, 0u);
        EXPECT_EQ(a.granted(), c.granted);
        ASSERT_NE(a.mechs, nullptr);
        ASSERT_EQ(a.mechs->count, 1u);
        OM_uint32 minor = 0, major = 0;
        // The subject serves as a probe for which record was selected, as the mask alone cannot
        // tell two records with equal usages apart.
        std::string subject = subjectOf(a.cred, &minor, &major);
        if (c.firstSubjectCN) {
            EXPECT_NE(subject.find(std::string("CN=") + c.firstSubjectCN), std::string::npos) << subject;
        } else {
            // The acquisition succeeded, but with no record to name, the conversion fails with 19.
            // That differs from the 10 given for a missing argument.
            EXPECT_EQ(major, GSS_S_FAILURE);
            EXPECT_EQ(minor, 19u);
        }
    }
}

TEST(AcquireCred, LabelsInOrderAndRefusedRecords) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    {
        // Both labels select; the first label's record signs.
        Name name(main.userName({"dataenc", "signer"}));
        Acquired a;
        a.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
        ASSERT_EQ(a.major, GSS_S_COMPLETE);
        // The grants of the two records are joined. dataenc alone gets 0x58 and signer alone 0x68,
        // and 0x58 | 0x68 is 0x78.
        EXPECT_EQ(a.granted(), 0x78u);
        EXPECT_NE(subjectOf(a.cred).find("CN=TREL Test Data Encipherer"), std::string::npos);
    }
    Container odd("odd.kdb", trel_fixtures::kOddPassword);
    // Two kinds of refusal are kept apart. A label that matches no record is a bad name with minor
    // 10, while a label whose record is found but refused is a general failure with its own minor,
    // 59 or 58.
    struct Case {
        const Container& container;
        const char* label;
        OM_uint32 major;
        OM_uint32 minor;
    };
    const Case cases[] = {
        {main, "nosuch", GSS_S_BAD_NAME, 10},
        {main, "Signer", GSS_S_BAD_NAME, 10},  // case matters
        {main, "sign", GSS_S_BAD_NAME, 10},    // a prefix is no label
        {odd, "expired", GSS_S_FAILURE, 59},
        {odd, "notyet", GSS_S_FAILURE, 59},
        {odd, "peer", GSS_S_FAILURE, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Name name(c.container.userName({c.label}));
        Acquired a;
        a.acquire(c.container, name.get(), TREL_CRED_USAGE_ALL);
        EXPECT_EQ(a.major, c.major);
        EXPECT_EQ(a.minor, c.minor);
        // A refused acquisition leaves no credential behind, so there is nothing for the caller to
        // release.
        EXPECT_EQ(a.cred, GSS_C_NO_CREDENTIAL);
    }
    {
        // A later label that is not found fails the whole acquisition.
        Name name(main.userName({"signer", "nosuch"}));
        Acquired a;
        a.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
        EXPECT_EQ(a.major, GSS_S_BAD_NAME);
        // The label signer would resolve by itself, yet no partial credential comes back for it.
        EXPECT_EQ(a.cred, GSS_C_NO_CREDENTIAL);
    }
}

// The name's text is a path, then a newline before the label. The path is compared with the
// container's own, and a beginning of that path is enough. The second half of the test feeds the
// acquisition bad handles and missing arguments.
TEST(AcquireCred, PathOfTheNameAndTheHandle) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    // Cuts the four characters of ".kdb", which leaves a proper prefix of the container's path.
    std::string withoutExtension = main.path().substr(0, main.path().size() - 4);
    struct Case {
        std::string text;
        OM_uint32 major;
        OM_uint32 minor;
    };
    // The two middle rows ask for the same label and differ only in the path, so the path alone
    // decides between success and minor 10. An unknown label would give GSS_S_BAD_NAME instead of
    // GSS_S_FAILURE.
    const Case cases[] = {
        {main.path(), GSS_S_COMPLETE, 0},                      // no label: nothing selected
        {withoutExtension + "\nsigner", GSS_S_COMPLETE, 0},    // a prefix of the container's name
        {"/elsewhere/main.kdb\nsigner", GSS_S_FAILURE, 10},
        {"\nsigner", GSS_S_FAILURE, 37},                       // no path to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Name name(c.text);
        Acquired a;
        a.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
        EXPECT_EQ(a.major, c.major);
        EXPECT_EQ(a.minor, c.minor);
    }

    OM_uint32 minor = 0;
    gss_cred_id_t cred = nullptr;
    gss_OID_set mechs = nullptr;
    gss_buffer_t usage = nullptr;
    OM_uint32 timeRec = 0;
    // A container handle is a four-byte buffer holding a number. This one has the right shape but
    // belongs to no container, so it must be refused with 11, whereas a handle without a value, or
    // no handle, gives 10.
    std::uint32_t forged = 0x7fffffff;
    gss_buffer_desc badHandle{4, &forged};
    EXPECT_EQ(idup_acquire_cred_with_auth(nullptr, &badHandle, 0, nullptr, nullptr, &minor, &cred, &mechs, &usage,
                                          &timeRec),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 11u);
    // The length looks right, so only a check of the value pointer can catch this one.
    gss_buffer_desc noValue{4, nullptr};
    EXPECT_EQ(idup_acquire_cred_with_auth(nullptr, &noValue, 0, nullptr, nullptr, &minor, &cred, &mechs, &usage,
                                          &timeRec),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_acquire_cred_with_auth(nullptr, nullptr, 0, nullptr, nullptr, &minor, &cred, &mechs, &usage,
                                          &timeRec),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // From here the handle is good and one output pointer is missing: first the usage buffer, then
    // minor.
    EXPECT_EQ(idup_acquire_cred_with_auth(nullptr, main.handle(), 0, nullptr, nullptr, &minor, &cred, &mechs,
                                          nullptr, &timeRec),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // Without a minor pointer there is nowhere to put the reason, so only the major status can be
    // checked.
    EXPECT_EQ(idup_acquire_cred_with_auth(nullptr, main.handle(), 0, nullptr, nullptr, nullptr, &cred, &mechs,
                                          &usage, &timeRec),
              GSS_S_FAILURE);
    // Still the initial null after all the refused calls above.
    EXPECT_EQ(cred, nullptr);
}

// One name is acquired with different lifetimes and then inquired. The bounds allow two seconds to
// pass between the two calls, so 3600 may read back as 3598 to 3600.
TEST(AcquireCred, LifetimesAndInquiry) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Name name(main.userName({"signer"}));
    struct Case {
        OM_uint32 lifetime;
        bool expired;
        OM_uint32 lowest, highest;  // the remaining lifetime gss_inquire_cred reports
    };
    // A lifetime of 0 is accepted but has run out by the time of the inquiry. 0xFFFFFFFE is one
    // below GSS_C_INDEFINITE and must still count down, while the indefinite value comes back
    // exactly.
    const Case cases[] = {
        {0, true, 0, 0},
        {3600, false, 3598, 3600},
        {0x80000000u, false, 0x80000000u - 2, 0x80000000u},  // no signed 32-bit wrap
        {0xFFFFFFFEu, false, 0xFFFFFFFEu - 2, 0xFFFFFFFEu},
        {GSS_C_INDEFINITE, false, GSS_C_INDEFINITE, GSS_C_INDEFINITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lifetime);
        Acquired a;
        a.acquire(main, name.get(), TREL_CRED_USAGE_ALL, c.lifetime);
        ASSERT_EQ(a.major, GSS_S_COMPLETE);
        // The acquisition reports the lifetime as requested, 0 included, so expiry shows only in
        // later calls.
        EXPECT_EQ(a.timeRec, c.lifetime);

        // Starts at 7 so that the 0 expected for an expired credential proves that the call wrote
        // it.
        OM_uint32 minor = 0, lifetime = 7;
        gss_name_t copy = nullptr;
        gss_buffer_t usage = nullptr;
        gss_OID_set mechs = nullptr;
        OM_uint32 major = gss_inquire_cred(&minor, a.cred, &copy, &lifetime, &usage, &mechs);
        // An expired credential gives its own major status and hands out no objects, so this
        // branch has nothing to release before it moves on.
        if (c.expired) {
            EXPECT_EQ(major, GSS_S_CREDENTIALS_EXPIRED);
            EXPECT_EQ(minor, 18u);
            EXPECT_EQ(copy, nullptr);
            EXPECT_EQ(lifetime, 0u);
            EXPECT_EQ(usage, nullptr);
            EXPECT_EQ(mechs, nullptr);
            // Release and the subject still work on an expired credential.
            EXPECT_NE(subjectOf(a.cred), "");
            continue;
        }
        ASSERT_EQ(major, GSS_S_COMPLETE);
        EXPECT_GE(lifetime, c.lowest);
        EXPECT_LE(lifetime, c.highest);
        ASSERT_NE(usage, nullptr);
        // Must hold before the copy below, which reads four bytes whatever the length says.
        ASSERT_EQ(usage->length, 4u);
        OM_uint32 mask = 0;
        std::memcpy(&mask, usage->value, 4);
        EXPECT_EQ(mask, 0x68u);
        ASSERT_NE(mechs, nullptr);
        int present = 0;
        gss_test_oid_set_member(&minor, TRELGetOID(TREL_OID_MECHANISM), mechs, &present);
        EXPECT_EQ(present, 1);
        // The name is a copy of the desired name, with its own life.
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, name.get());
        // Releasing the copy must leave the original intact, because the next row acquires with
        // the same name again.
        EXPECT_EQ(gss_release_name(&minor, &copy), GSS_S_COMPLETE);
        idup_release_buffer(&minor, &usage);
        gss_release_oid_set(&minor, &mechs);
    }
}

TEST(InquireCred, ByMechanismAndArguments) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Acquired a;
    // Acquired without a name, so later the name comes back null and the mask is 0x48.
    a.acquire(main, GSS_C_NO_NAME, TREL_CRED_USAGE_ALL, 3600);
    ASSERT_EQ(a.major, GSS_S_COMPLETE);

    OM_uint32 minor = 0, initiator = 1, acceptor = 2;
    // The address of minor serves as a marker that is never dereferenced. If the refused call
    // wrote to either output, even a null, the comparisons below would notice.
    gss_name_t name = reinterpret_cast<gss_name_t>(&minor);
    gss_buffer_t usage = reinterpret_cast<gss_buffer_t>(&minor);
    // A foreign mechanism leaves every output as it was.
    EXPECT_EQ(gss_inquire_cred_by_mech(a.cred, TRELGetOID(TREL_OID_NT_USER_NAME), &minor, &name, &initiator,
                                       &acceptor, &usage),
              GSS_S_BAD_MECH);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(name, reinterpret_cast<gss_name_t>(&minor));
    EXPECT_EQ(initiator, 1u);
    EXPECT_EQ(acceptor, 2u);
    EXPECT_EQ(usage, reinterpret_cast<gss_buffer_t>(&minor));
    // A missing mechanism is refused as well; it does not stand for a default one.
    EXPECT_EQ(gss_inquire_cred_by_mech(a.cred, GSS_C_NO_OID, &minor, &name, &initiator, &acceptor, &usage),
              GSS_S_BAD_MECH);

    // A copy of the mechanism OID, not the table entry, is recognised by value.
    gss_OID mech = TRELGetOID(TREL_OID_MECHANISM);
    unsigned char bytes[16];
    std::memcpy(bytes, mech->elements, mech->length);
    gss_OID_desc copy{mech->length, bytes};
    ASSERT_EQ(gss_inquire_cred_by_mech(a.cred, &copy, &minor, &name, &initiator, &acceptor, &usage), GSS_S_COMPLETE);
    EXPECT_EQ(name, nullptr) << "no desired name";
    EXPECT_GE(initiator, 3598u);
    // One remaining lifetime is reported for both roles.
    EXPECT_EQ(acceptor, initiator);
    ASSERT_NE(usage, nullptr);
    OM_uint32 mask = 0;
    std::memcpy(&mask, usage->value, 4);
    EXPECT_EQ(mask, 0x48u);
    idup_release_buffer(&minor, &usage);

    gss_OID_set mechs = nullptr;
    // From here on, one argument is missing per call. Where minor is given, the answer is 10 for
    // the credential and for an output pointer alike.
    EXPECT_EQ(gss_inquire_cred(&minor, nullptr, &name, &initiator, &usage, &mechs), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(gss_inquire_cred(&minor, a.cred, &name, &initiator, &usage, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(gss_inquire_cred(nullptr, a.cred, &name, &initiator, &usage, &mechs), GSS_S_FAILURE);
    EXPECT_EQ(gss_inquire_cred_by_mech(a.cred, &copy, &minor, &name, nullptr, &acceptor, &usage), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    gss_buffer_t dn = nullptr;
    EXPECT_EQ(convert_name_to_dn(&minor, nullptr, &dn), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(convert_name_to_dn(&minor, a.cred, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
}

TEST(ReleaseCred, NullsTheHandleAndKeepsTheRecords) {
    Container main("main.kdb", trel_fixtures::kMainPassword);
    Name name(main.userName({"signer"}));
    OM_uint32 minor = 0;
    for (int round = 0; round < 2; ++round) {
        // A second credential on the same records works after the first went.
        Acquired a;
        a.acquire(main, name.get(), TREL_CRED_USAGE_SIGN);
        ASSERT_EQ(a.major, GSS_S_COMPLETE);
        EXPECT_NE(subjectOf(a.cred), "");
        // The handle is passed by address so that the release can null it. The second release then
        // sees a null handle and is refused with 10 instead of freeing the same credential twice.
        EXPECT_EQ(gss_release_cred(&minor, &a.cred), GSS_S_COMPLETE);
        EXPECT_EQ(a.cred, nullptr);
        EXPECT_EQ(gss_release_cred(&minor, &a.cred), GSS_S_FAILURE);
        EXPECT_EQ(minor, 10u);
    }
    EXPECT_EQ(gss_release_cred(&minor, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(gss_release_cred(nullptr, nullptr), GSS_S_FAILURE);
}

}  // namespace
