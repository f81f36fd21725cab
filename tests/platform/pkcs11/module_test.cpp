// Loading a PKCS#11 module: what is not one, and who initialises and
// finalizes one that several objects share.
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstdlib>
#include <thread>

#include "tests/platform/pkcs11/pkcs11_fixture.h"

using namespace pkcs11_test;

namespace {

// C_Initialize called again from outside the layer: a module the layer has
// initialised answers that it already is.
CK_RV initializeAgain() {
    void* handle = dlopen(trel_test::SoftHsm::kModulePath, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return CKR_GENERAL_ERROR;
    CK_FUNCTION_LIST* functions = nullptr;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_RV rv = get != nullptr && get(&functions) == CKR_OK ? functions->C_Initialize(nullptr) : CKR_GENERAL_ERROR;
    dlclose(handle);
    return rv;
}

}  // namespace

TEST(PKCS11Module, PathsThatAreNoModuleThrowLibraryError) {
    PKCS11_REQUIRE_SOFTHSM();
    const std::string conf = tokens().hsm.directory() + "/softhsm2.conf";
    const char* cases[] = {
        "",                            // no path at all
        "/nonexistent/libpkcs11.so",   // nothing there
        conf.c_str(),                  // a text file
        TREL_LIBRARY_PATH,             // a shared library without C_GetFunctionList
    };
    for (const char* path : cases) {
        SCOPED_TRACE(path);
        expectError(QIVPKCS11_E_LIBRARY, [&] { QIVPKCS11Manager::connectPKCS11(QIVString(path)); });
    }
    EXPECT_FALSE(moduleLoaded());
}

// SoftHSM refuses to initialise without its configuration file.
TEST(PKCS11Module, ModuleThatDoesNotInitialiseThrowsLibraryErrorAndIsUnloaded) {
    PKCS11_REQUIRE_SOFTHSM();
    const std::string conf = std::getenv("SOFTHSM2_CONF");
    setenv("SOFTHSM2_CONF", (tokens().hsm.directory() + "/missing.conf").c_str(), 1);
    expectError(QIVPKCS11_E_LIBRARY, [] { connect(); });
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    EXPECT_FALSE(moduleLoaded());
    EXPECT_NO_THROW(connect());
}

TEST(PKCS11Module, InitialisedOnceAndFinalizedByItsLastUser) {
    PKCS11_REQUIRE_SOFTHSM();
    ASSERT_FALSE(moduleLoaded());
    std::unique_ptr<QIVPKCS11Manager> first = connect();
    std::unique_ptr<QIVPKCS11Manager> second = connect();
    ASSERT_NE(nullptr, first->getLibraryHandle());
    EXPECT_EQ(first->getLibraryHandle(), second->getLibraryHandle());
    EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, initializeAgain());

    // The first user leaving must not finalize under the second.
    first.reset();
    std::vector<unsigned long> slots;
    second->getSlotList(slots);
    EXPECT_EQ(tokens().hsm.slotIds(), slots);
    EXPECT_TRUE(moduleLoaded());

    // A token outlives the connection that opened it, and keeps the module.
    std::unique_ptr<QIVPKCS11Token> token = second->openToken(tokens().mainSlot, 0);
    second.reset();
    EXPECT_TRUE(moduleLoaded());
    EXPECT_NO_THROW(token->login(pin(kMainPin)));
    token.reset();
    EXPECT_FALSE(moduleLoaded());

    // Loaded again from scratch, it initialises again.
    std::unique_ptr<QIVPKCS11Manager> again = connect();
    again->getSlotList(slots);
    EXPECT_FALSE(slots.empty());
    again.reset();
    EXPECT_FALSE(moduleLoaded());
}

// Connections made and dropped from several threads at once: whoever comes
// while the last holder finalizes must wait for it, not share a module that
// is going away nor initialise one that is not yet gone.
TEST(PKCS11Module, ConnectionsComeAndGoFromSeveralThreads) {
    PKCS11_REQUIRE_SOFTHSM();
    bool ok[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ok, t] {
            bool good = true;
            for (int i = 0; i < 10 && good; ++i) {
                try {
                    std::vector<unsigned long> slots;
                    connect()->getSlotList(slots);
                    good = !slots.empty();
                } catch (const QIVException&) {
                    good = false;
                }
            }
            ok[t] = good;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (bool good : ok) EXPECT_TRUE(good);
    EXPECT_FALSE(moduleLoaded());
}
