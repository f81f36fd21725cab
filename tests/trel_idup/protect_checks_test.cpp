// The checks of idup_se_singlebuffer_protect, in the order the call makes
// them, through the C interface.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "trel_idup/protect_fixture.h"

namespace {

using trel_protect_test::Bytes;
using trel_protect_test::protect;
using trel_protect_test::Protected;
using trel_protect_test::ProtectTest;
using trel_protect_test::Targets;

// Gives idup_se_singlebuffer_protect arguments that break its rules, often two at once, so that
// the reported status tells which check came first. The fixture class supplies environments
// limited to certain services and target information of several shapes, and owns both until the
// test ends. The table test goes through protect, which passes a minor pointer and both outputs
// every time; the pointer test calls the C function directly so that it can leave these out. The
// last test signs with a credential of its own, on an EC key.
enum EnvKind { ALL, ENCRYPT_ONLY, SIGN_ONLY, NEITHER };
// NO_TARGETS is a null record, NULL_NAMES a record whose name set is null, and NO_MEMBERS a record
// with an empty set. The call answers each of the three with a different status or minor code.
enum TargetKind { NO_TARGETS, RECIPIENT, NULL_NAMES, NO_MEMBERS, UNKNOWN_LABEL, NO_LABEL };

class ProtectChecksTest : public ProtectTest {
protected:
    // An environment granted only some services, made once per kind.
    idup_env_t environment(EnvKind kind) {
        // The session's own environment already has every service, so it is not kept in the map.
        if (kind == ALL) return env.env;
        auto found = m_limited.find(kind);
        if (found != m_limited.end()) return found->second->env;
        OM_uint32 minor = 0;
        gss_OID_set requested = GSS_C_NO_OID_SET;
        gss_create_empty_oid_set(&minor, &requested);
        if (kind == ENCRYPT_ONLY) gss_add_oid_set_member(&minor, TRELGetOID(TREL_OID_IDUP_ENCRYPT), &requested);
        if (kind == SIGN_ONLY) gss_add_oid_set_member(&minor, TRELGetOID(TREL_OID_IDUP_SIGN), &requested);
        // Requested for every limited kind, so that NEITHER still asks for a service, just not for
        // signing or encrypting.
        gss_add_oid_set_member(&minor, TRELGetOID(TREL_OID_IDUP_VERIFY), &requested);
        auto limited = std::make_unique<trel_c_test::Environment>();
        limited->establish(cred.cred, requested);
        // An ASSERT cannot be used here, because it returns without a value and this method has a
        // result.
        EXPECT_EQ(limited->major, GSS_S_COMPLETE);
        gss_release_oid_set(&minor, &requested);
        // Read before the move, which leaves limited empty. The handle stays usable because the
        // map keeps the environment.
        idup_env_t handle = limited->env;
        m_limited[kind] = std::move(limited);
        return handle;
    }

    // Target information of a kind; owned by the test.
    idup_target_info_t targets(TargetKind kind) {
        OM_uint32 minor = 0;
        // RECIPIENT and UNKNOWN_LABEL leave the switch by break, with a new entry in m_targets for
        // the return at the end. The raw kinds return from inside it, and NO_TARGETS creates
        // nothing.
        switch (kind) {
            case NO_TARGETS: return nullptr;
            case RECIPIENT: m_targets.push_back(std::make_unique<Targets>(container, std::initializer_list<const char*>{"decrypter"})); break;
            case UNKNOWN_LABEL: m_targets.push_back(std::make_unique<Targets>(container, std::initializer_list<const char*>{"nobody"})); break;
            case NULL_NAMES:
            case NO_MEMBERS:
            case NO_LABEL: {
                idup_target_info_t info = idup_alloc_target_info(&minor);
                if (kind == NULL_NAMES) {
                    // Releasing the set in place also nulls the member, which gives a record
                    // without a set. NO_MEMBERS takes neither branch and keeps the empty set it
                    // was allocated with.
                    idup_release_name_set(&minor, &info->target_names);
                } else if (kind == NO_LABEL) {
                    // A user name without a line feed: a path and no label.
                    trel_c_test::Name name(container.path());
                    int index = 0;
                    // The set takes a copy, so the local name may go out of scope right after.
                    idup_add_name_set_member(info->target_names, name.get(), &minor, &index);
                }
                m_raw.push_back(info);
                return info;
            }
        }
        return m_targets.back()->get();
    }

    // Records in m_raw are bare handles that nothing else frees. The limited environments were
    // established from the base class's credential, and clearing the map here ends them while that
    // credential still exists.
    ~ProtectChecksTest() override {
        OM_uint32 minor = 0;
        for (idup_target_info_t info : m_raw) idup_release_target_info(&minor, &info);
        m_limited.clear();
    }

private:
    // Several rows share a kind, so at most three limited environments are established for the
    // whole table.
    std::map<EnvKind, std::unique_ptr<trel_c_test::Environment>> m_limited;
    // Targets cannot be copied, so the vector holds pointers, and earlier records stay where they
    // are when it grows.
    std::vector<std::unique_ptr<Targets>> m_targets;
    std::vector<idup_target_info_t> m_raw;
};

}  // namespace

TEST_F(ProtectChecksTest, ChecksInTheirOrder) {
    // Rows with two faults fix the order. SIGN_ONLY with type 6 and no targets reports 31 for the
    // missing service, not 10 for the targets. Type 1 with a recipient and the QOPs 0x400 and
    // 0x900 reports 10 for the targets, not 7 for the QOPs. Type 3 with 0x400 and 0x1F00 reports 7
    // for the unknown QOP, not 10 for the absent encryption.
    struct Case {
        const char* what;
        EnvKind env;
        int type;
        OM_uint32 signQop, encryptionQop;
        TargetKind targets;
        OM_uint32 major, minor;
    } cases[] = {
        {"type 0", ALL, 0, 0, 0, RECIPIENT, GSS_S_FAILURE, 10},
        {"type 12", ALL, 12, 0, 0, RECIPIENT, GSS_S_FAILURE, 10},
        {"target names null, before the services", NEITHER, 3, 0, 0, NULL_NAMES, GSS_S_DUPLICATE_ELEMENT, 10},
        {"target names null for a signing type", ALL, 1, 0, 0, NULL_NAMES, GSS_S_DUPLICATE_ELEMENT, 10},
        {"no sign service, before the encrypt service", NEITHER, 3, 0, 0, RECIPIENT, GSS_S_FAILURE, 30},
        {"no sign service for a detached signature", ENCRYPT_ONLY, 7, 0, 0x1F00, NO_TARGETS, GSS_S_FAILURE, 30},
        {"no encrypt service", SIGN_ONLY, 2, 0xF00, 0, RECIPIENT, GSS_S_FAILURE, 31},
        {"no encrypt service for sign then encrypt", SIGN_ONLY, 9, 0, 0, RECIPIENT, GSS_S_FAILURE, 31},
        {"services before the target check", SIGN_ONLY, 6, 0, 0, NO_TARGETS, GSS_S_FAILURE, 31},
        {"target information for type 1", ALL, 1, 0, 0x1F00, RECIPIENT, GSS_S_FAILURE, 10},
        {"target information for type 11", ALL, 11, 0, 0x1F00, RECIPIENT, GSS_S_FAILURE, 10},
        {"no target information for type 2", ALL, 2, 0, 0, NO_TARGETS, GSS_S_FAILURE, 10},
        {"no target information for type 10", ALL, 10, 0, 0, NO_TARGETS, GSS_S_FAILURE, 10},
        {"target check before the QOPs", ALL, 1, 0x400, 0x900, RECIPIENT, GSS_S_FAILURE, 10},
        {"encryption QOP 0x900", ALL, 1, 0, 0x900, NO_TARGETS, GSS_S_BAD_QOP, 7},
        {"encryption QOP 0x900 whatever the sign QOP", ALL, 2, 0x400, 0x900, RECIPIENT, GSS_S_BAD_QOP, 7},
        {"encryption QOP 0x110", ALL, 2, 0, 0x110, RECIPIENT, GSS_S_BAD_QOP, 7},
        {"sign QOP 0x400", ALL, 2, 0x400, 0, RECIPIENT, GSS_S_BAD_QOP, 7},
        {"unknown QOP before a QOP of none", ALL, 3, 0x400, 0x1F00, RECIPIENT, GSS_S_BAD_QOP, 7},
        {"no encryption for sign then encrypt", ALL, 3, 0, 0x1F00, RECIPIENT, GSS_S_BAD_QOP, 10},
        {"no signature for type 1", ALL, 1, 0xF00, 0, NO_TARGETS, GSS_S_BAD_QOP, 10},
        {"no signature for encrypt then sign", ALL, 6, 0xF00, 0, RECIPIENT, GSS_S_BAD_QOP, 10},
        {"target names without members", ALL, 2, 0, 0, NO_MEMBERS, GSS_S_FAILURE, 32},
        {"a target name without a label", ALL, 2, 0, 0, NO_LABEL, GSS_S_FAILURE, 1},
        {"a label no record bears", ALL, 2, 0, 0, UNKNOWN_LABEL, GSS_S_FAILURE, 19},
        {"type 2 without a signature", ALL, 2, 0xF00, 0, RECIPIENT, GSS_S_COMPLETE, 0},
        {"type 1 without encryption", ALL, 1, 0, 0x1F00, NO_TARGETS, GSS_S_COMPLETE, 0},
        {"type 8 with an unused encryption QOP", ALL, 8, 0x200, 0x800, NO_TARGETS, GSS_S_COMPLETE, 0},
    };
    const Bytes input = {'d', 'a', 't', 'a'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Target information is built anew for each row, while the environment comes from the
        // cache.
        Protected p = protect(environment(c.env), c.type, c.signQop, c.encryptionQop, targets(c.targets), input);
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.minor, c.minor);
        // out() picks whichever output holds data, so this one check covers detached and other
        // types: refused calls write nothing, completed ones write something.
        EXPECT_EQ(p.out().empty(), c.major != GSS_S_COMPLETE);
    }
}

TEST_F(ProtectChecksTest, PointersAndOutputs) {
    OM_uint32 minor = 0;
    idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
    options->protection_type = TREL_PROT_SIGN_DETACHED;
    options->encryption_qop = 0x1F00;
    unsigned char bytes[] = {1, 2, 3};
    gss_buffer_desc input{sizeof bytes, bytes};
    gss_buffer_desc nullValue{3, nullptr};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;

    // With a null minor pointer the major status is all there is to check.
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, nullptr, &out, &out), GSS_S_FAILURE);
    EXPECT_EQ(idup_se_singlebuffer_protect(nullptr, options, nullptr, &input, &minor, &out, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // Reset before each call, since a 10 left over from the previous one would satisfy the next
    // check.
    minor = 0;
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, nullptr, &minor, &out, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    minor = 0;
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &nullValue, &minor, &out, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    minor = 0;
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, nullptr, nullptr, &input, &minor, &out, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);

    // A detached signature needs only the detached output; the other one is
    // neither required nor touched.
    minor = 0;
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, &minor, &out, nullptr), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // The length of 7 does not match the 3 bytes behind it; both members are only markers to
    // compare. The descriptor must not be released, because its value is on the stack.
    gss_buffer_desc untouched{7, bytes};
    ASSERT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, &minor, &untouched, &out),
              GSS_S_COMPLETE);
    EXPECT_EQ(untouched.length, 7u);
    EXPECT_EQ(untouched.value, bytes);
    EXPECT_GT(out.length, 0u);
    gss_release_buffer(&minor, &out);
    ASSERT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, &minor, nullptr, &out), GSS_S_COMPLETE);
    gss_release_buffer(&minor, &out);

    // The other types need the protected output and leave the detached one.
    options->protection_type = TREL_PROT_SIGN;
    EXPECT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, &minor, nullptr, &out), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    // The outputs swap roles: out now takes the protected message, and the marker stands in the
    // detached place.
    ASSERT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &input, &minor, &out, &untouched),
              GSS_S_COMPLETE);
    EXPECT_EQ(untouched.length, 7u);
    gss_release_buffer(&minor, &out);

    // An empty input signs (a value pointer is all it needs).
    gss_buffer_desc empty{0, bytes};
    // The detached output may be null for this type, just as the protected one may be for a
    // detached signature.
    ASSERT_EQ(idup_se_singlebuffer_protect(env.env, options, nullptr, &empty, &minor, &out, nullptr), GSS_S_COMPLETE);
    gss_release_buffer(&minor, &out);
    idup_se_release_protect_options(&minor, &options);
}

// A signer whose certificate holds an EC key is refused before anything is
// signed: the SignerInfo would otherwise name the wrong algorithm.
TEST_F(ProtectChecksTest, SignerKeyThatIsNotRSA) {
    trel_c_test::Name ecName(container.userName({"ec"}));
    trel_c_test::Acquired ec;
    ec.acquire(container, ecName.get(), TREL_CRED_USAGE_SIGN);
    // Acquiring the credential and establishing the environment must both succeed with the EC key,
    // so that the refusal below comes from the protect call itself.
    ASSERT_EQ(ec.major, GSS_S_COMPLETE) << ec.minor;
    trel_c_test::Environment ecEnv;
    ecEnv.establish(ec.cred);
    ASSERT_EQ(ecEnv.major, GSS_S_COMPLETE) << ecEnv.minor;
    for (int type : {TREL_PROT_SIGN, TREL_PROT_SIGN_DETACHED_NO_CERT}) {
        // No targets and an encryption QOP of 0x1F00 are accepted for signing types in the tests
        // above, which leaves the key as the reason for minor 29.
        Protected p = protect(ecEnv.env, type, 0, 0x1F00, nullptr, Bytes{'x'});
        EXPECT_EQ(p.major, GSS_S_FAILURE);
        EXPECT_EQ(p.minor, 29u);
        EXPECT_TRUE(p.out().empty());
    }
}
