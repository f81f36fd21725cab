// Environments and provider switches through the C interface.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>

#include <memory>
#include <vector>

#include "trel_idup/cred_fixture.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Environment;
using trel_c_test::Name;

// The table indexes of a set's members, in order.
std::vector<int> indexes(gss_OID_set set) {
    // A null set and an empty set both give an empty vector, so a test that must tell them apart
    // has to look at the pointer.
    std::vector<int> out;
    for (std::size_t i = 0; set != nullptr && i < set->count; ++i) {
        // Stays -1 for an OID that is not in the table, which matches no expected index. OIDs are
        // compared by length and bytes because a set's members need not point into the table.
        int found = -1;
        for (int k = 0; k < TREL_OID_COUNT; ++k) {
            gss_OID e = TRELGetOID(k);
            if (e != nullptr && e->length == set->elements[i].length &&
                std::memcmp(e->elements, set->elements[i].elements, e->length) == 0)
                found = k;
        }
        out.push_back(found);
    }
    return out;
}

// A requested set holding copies of the table entries, in order. Planted by
// hand: gss_add_oid_set_member would drop the duplicates a test wants.
struct OidSet {
    gss_OID_set set = GSS_C_NO_OID_SET;
    explicit OidSet(const std::vector<int>& members) {
        OM_uint32 minor = 0;
        // The set itself comes from the library, since the destructor gives it back through
        // gss_release_oid_set.
        gss_create_empty_oid_set(&minor, &set);
        for (int m : members) {
            gss_OID oid = TRELGetOID(m);
            // Grows by one descriptor per member; realloc of a null pointer acts as malloc, so the
            // first member needs no special case.
            gss_OID grown = static_cast<gss_OID>(std::realloc(set->elements, (set->count + 1) * sizeof(gss_OID_desc)));
            set->elements = grown;
            set->elements[set->count].length = oid->length;
            // The bytes are copied too, so releasing the set cannot reach the table's storage.
            set->elements[set->count].elements = std::malloc(oid->length);
            std::memcpy(set->elements[set->count].elements, oid->elements, oid->length);
            // Raised last, once the new slot is completely filled.
            set->count += 1;
        }
    }
    ~OidSet() {
        OM_uint32 minor = 0;
        gss_release_oid_set(&minor, &set);
    }
};

// The container must be declared before the name: members are initialised in declaration order,
// and the name's text is built from the container's path. The nokeyusage record can be granted all
// four usages, so a test narrows the grant just by requesting fewer.
class EnvTest : public ::testing::Test {
protected:
    EnvTest() : main("main.kdb", trel_fixtures::kMainPassword), name(main.userName({"nokeyusage"})) {}
    Container main;
    Name name;
};

// The services granted are those that the credential's usages allow and the request names. They
// come out in table order, whatever the order of the request: 28, 22, 28, 22 gives 22, 28.
TEST_F(EnvTest, ServicesGrantedInOrderOnce) {
    Acquired all;
    all.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
    ASSERT_EQ(all.granted(), 0x78u);
    Acquired sign;
    sign.acquire(main, name.get(), TREL_CRED_USAGE_SIGN);
    ASSERT_EQ(sign.granted(), 0x20u);

    struct Case {
        const char* what;
        gss_cred_id_t cred;
        std::vector<int> requested;  // empty with null: no requested set
        // Tells a missing set, which asks for everything, from a set that is present.
        bool nullRequest;
        std::vector<int> granted;
    };
    // Table indexes of the four services, in the order they are granted. A credential with the
    // signing usage alone gets just 24.
    const std::vector<int> everything{22, 24, 28, 30};
    const Case cases[] = {
        {"no request", all.cred, {}, true, everything},
        {"request in another order", all.cred, {30, 28, 24, 22}, false, everything},
        {"duplicates", all.cred, {28, 22, 28, 22}, false, {22, 28}},
        {"foreign OIDs only", all.cred, {TREL_OID_MECHANISM, TREL_OID_SHA1}, false, {}},
        {"sign and verify from a signing credential", sign.cred, {24, 30}, false, {24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OidSet> requested;
        if (!c.nullRequest) requested = std::make_unique<OidSet>(c.requested);
        Environment env;
        env.establish(c.cred, requested ? requested->set : GSS_C_NO_OID_SET);
        // Holds for the foreign OIDs as well: an environment with no services at all is still
        // established.
        ASSERT_EQ(env.major, GSS_S_COMPLETE) << env.minor;
        EXPECT_EQ(indexes(env.returned), c.granted);

        OM_uint32 minor = 0, when = 0;
        gss_OID mech = nullptr, second = nullptr;
        gss_OID_set services = nullptr;
        // Asks the environment again, so that the set it keeps is checked apart from the one the
        // caller passed in.
        ASSERT_EQ(idup_inquire_env(env.env, &minor, &mech, &second, &when, &services), GSS_S_COMPLETE);
        EXPECT_EQ(indexes(services), c.granted) << "the environment's own set";
        // Compares pointers, not bytes: the table entry itself is handed out, so the test does not
        // release it.
        EXPECT_EQ(mech, TRELGetOID(TREL_OID_MECHANISM));
        EXPECT_GT(when, 0u);
        gss_release_oid_set(&minor, &services);
    }

    // A returned set that holds a granted OID already gets it once.
    Environment env;
    OM_uint32 minor = 0;
    // Plants index 24 before the call. It keeps its place at the front, and the other three are
    // appended behind it in table order.
    gss_add_oid_set_member(&minor, TRELGetOID(TREL_OID_IDUP_SIGN), &env.returned);
    env.establish(all.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE);
    EXPECT_EQ(indexes(env.returned), (std::vector<int>{24, 22, 28, 30}));
}

TEST_F(EnvTest, ExpiredCredentialAndArguments) {
    Acquired expired;
    // A lifetime of 0 gives a credential that can be acquired but has expired when it is used.
    expired.acquire(main, name.get(), TREL_CRED_USAGE_ALL, 0);
    ASSERT_EQ(expired.major, GSS_S_COMPLETE);
    {
        Environment env;
        env.establish(expired.cred);
        EXPECT_EQ(env.major, GSS_S_CREDENTIALS_EXPIRED);
        EXPECT_EQ(env.minor, 18u);
        EXPECT_EQ(env.env, nullptr);
        // The refusal comes before anything is added to the caller's set.
        EXPECT_EQ(env.returned->count, 0u);
    }

    Acquired a;
    a.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
    OM_uint32 minor = 0, when = 0;
    gss_OID mech = nullptr, second = nullptr;
    idup_env_t handle = nullptr;
    gss_OID_set returned = nullptr;
    gss_create_empty_oid_set(&minor, &returned);
    // The three calls leave out the credential, the returned set and minor in turn. The handle is
    // checked once after them and must still be null.
    EXPECT_EQ(idup_establish_env(nullptr, nullptr, nullptr, nullptr, nullptr, &minor, &handle, &mech, &second, &when,
                                 returned),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_establish_env(a.cred, nullptr, nullptr, nullptr, nullptr, &minor, &handle, &mech, &second, &when,
                                 nullptr),
              GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_establish_env(a.cred, nullptr, nullptr, nullptr, nullptr, nullptr, &handle, &mech, &second, &when,
                                 returned),
              GSS_S_FAILURE);
    EXPECT_EQ(handle, nullptr);
    gss_release_oid_set(&minor, &returned);

    Environment env;
    env.establish(a.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE);
    gss_OID_set services = nullptr;
    EXPECT_EQ(idup_inquire_env(nullptr, &minor, &mech, &second, &when, &services), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_inquire_env(env.env, &minor, &mech, &second, nullptr, &services), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);

    // Nulls the caller's handle, so the repeated call finds no environment and is refused with 10.
    EXPECT_EQ(idup_abolish_env(&env.env, &minor), GSS_S_COMPLETE);
    EXPECT_EQ(env.env, nullptr);
    EXPECT_EQ(idup_abolish_env(&env.env, &minor), GSS_S_FAILURE);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(idup_abolish_env(nullptr, &minor), GSS_S_FAILURE);
    EXPECT_EQ(idup_abolish_env(nullptr, nullptr), GSS_S_FAILURE);
}

// Probes in a library context of its own, so that loading the module does not change the default
// context the other tests run in. The provider is unloaded before its context is freed.
bool fipsModuleAvailable() {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* fips = OSSL_PROVIDER_load(ctx, "fips");
    bool available = fips != nullptr;
    if (fips) OSSL_PROVIDER_unload(fips);
    OSSL_LIB_CTX_free(ctx);
    return available;
}

TEST_F(EnvTest, ProviderSwitchStatuses) {
    Acquired a;
    a.acquire(main, name.get(), TREL_CRED_USAGE_ALL);
    Environment env;
    env.establish(a.cred);
    ASSERT_EQ(env.major, GSS_S_COMPLETE);

    struct Case {
        int selector;
        OM_uint32 status;
    };
    // No accelerator is present: the selected ones fail their set-up (49);
    // any other selector is refused (10).
    const Case selectors[] = {{0, 10}, {100, 10}, {101, 49}, {201, 49}, {202, 10}, {-1, 10}};
    for (const Case& c : selectors) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(qivtrel_set_accelerator(env.env, c.selector), c.status);
    }
    // Depends on the machine: 61 where OpenSSL cannot load the module. The switches after it must
    // succeed in either case.
    EXPECT_EQ(qivtrel_fips_on(env.env), fipsModuleAvailable() ? 0u : 61u);
    EXPECT_EQ(qivtrel_zul_on(env.env), 0u);
    EXPECT_EQ(qivtrel_zul_non_blind(env.env), 0u);
    EXPECT_EQ(qivtrel_software_non_blind(env.env), 0u);

    // Selector 101 gives 49 on a real environment, so the 10 here shows that the missing
    // environment is reported first.
    EXPECT_EQ(qivtrel_set_accelerator(nullptr, 101), 10u);
    EXPECT_EQ(qivtrel_fips_on(nullptr), 10u);
    EXPECT_EQ(qivtrel_zul_on(nullptr), 10u);
    EXPECT_EQ(qivtrel_zul_non_blind(nullptr), 10u);
    EXPECT_EQ(qivtrel_software_non_blind(nullptr), 10u);
    // Only a non-null address to pass along; the call is refused for the null environment.
    int token = 0;
    EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(nullptr, &token), 10u);
    EXPECT_EQ(qivtrel_add_pkcs11token_algorithm(env.env, nullptr), 10u);

    // A structure whose four members are all null is accepted. Only the pointer to the structure
    // is required.
    TRELSignerCertCallback none{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(qivtrel_set_signer_cert_callback(env.env, &none), 0u);
    EXPECT_EQ(qivtrel_set_signer_cert_callback(env.env, nullptr), 10u);
    EXPECT_EQ(qivtrel_set_signer_cert_callback(nullptr, &none), 10u);
}

}  // namespace
