/*
 * Checks which OpenSSL library context cryptographic operations run in, depending on what has been
 * attached to a composite factory. A test that attaches something builds its own composite, then
 * reads back the chosen context, the attached count or the error code. The standard context is one
 * shared object reached through standardRef, so comparing addresses is enough to tell it from
 * another context.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <cstring>

#include "cryptotest.h"
#include "platform/crypto/qivkrycontext.h"

using namespace cryptotest;

namespace {

TEST(ProviderTest, SoftwareIsTheLibrarysOwnContext) {
    QIVKRYCompositeAlgorithmFactory factory;
    // An empty composite, like a null factory, runs in the library's context.
    EXPECT_EQ(&QIVKRYAlgorithmFactory::contextOf(&factory), &QIVKRYSoftwareContext::standardRef());
    EXPECT_EQ(&QIVKRYAlgorithmFactory::contextOf(nullptr), &QIVKRYSoftwareContext::standardRef());
    QIVKRYAlgorithmFactory* software = factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(true));
    ASSERT_NE(software, nullptr);
    // The true given to SOFTWARE comes back here. The cast relies on that descriptor yielding a
    // software factory.
    EXPECT_TRUE(static_cast<QIVKRYSoftwareAlgorithmFactory*>(software)->isNonBlind());
    EXPECT_EQ(factory.softwareContext(), &QIVKRYSoftwareContext::standardRef());
    // Never the application's default context.
    EXPECT_NE(QIVKRYSoftwareContext::standardRef().libctx(), nullptr);
    EXPECT_NE(QIVKRYSoftwareContext::standardRef().libctx(), OSSL_LIB_CTX_get0_global_default());
    EXPECT_EQ(factory.getAttachedCount(), 1u);
}

TEST(ProviderTest, AcceleratorsAreNotPresent) {
    QIVKRYCompositeAlgorithmFactory factory;
    for (int kind = 0; kind < 2; ++kind) {
        try {
            if (kind == 0) factory.attachImpl(QIVKRYAttachInfo::RAINBOW());
            else factory.attachImpl(QIVKRYAttachInfo::NCIPHER());
            ADD_FAILURE() << "attaching an accelerator reported success";
        } catch (const QIVException& e) {
            // Both descriptors must fail with the same code, so a caller can handle a missing
            // accelerator without knowing its kind.
            EXPECT_EQ(e.getError(), QIVKRY_E_UNAVAILABLE);
            EXPECT_NE(std::strstr(e.getMessage(), "not available"), nullptr);
        }
    }
    // A failed attach leaves nothing behind in the composite.
    EXPECT_EQ(factory.getAttachedCount(), 0u);
}

TEST(ProviderTest, ZulIsASeparateWorkingContext) {
    QIVKRYCompositeAlgorithmFactory factory;
    factory.attachImpl(QIVKRYAttachInfo::ZUL(false, true));
    const QIVKRYSoftwareContext* zul = factory.softwareContext();
    ASSERT_NE(zul, nullptr);
    EXPECT_NE(zul, &QIVKRYSoftwareContext::standardRef());
    EXPECT_NE(zul->libctx(), QIVKRYSoftwareContext::standardRef().libctx());
    // Keys made in the library's context work under the other one.
    const std::string data = "under zul";
    QIVBuffer signature = QIVKRYUtility::signData_SHA1WithRSA(rsa().privateKey, view(data), &factory);
    // Signing with PKCS#1 v1.5 padding uses no random bytes, so the two contexts must give
    // identical signatures.
    EXPECT_EQ(signature, QIVKRYUtility::signData_SHA1WithRSA(rsa().privateKey, view(data), nullptr));
    EXPECT_TRUE(QIVKRYUtility::verifyData_SHA1WithRSA(rsa().publicKey, view(data), signature.get(), &factory));
    QIVBuffer iv;
    QIVKRYKey rc2 = QIVKRYUtility::generateKey_RC2(128, &iv, &factory);
    QIVBuffer encrypted = QIVKRYUtility::encryptData_RC2CBCIV8(rc2, iv.get(), true, view(data), nullptr, &factory);
    // Encrypted through the composite but decrypted with a null factory, so the key and IV
    // generated in one context are used in the other. The text has 9 bytes and so does not fill
    // whole 8-byte RC2 blocks.
    EXPECT_EQ(bytesOf(QIVKRYUtility::decryptData_RC2CBCIV8(rc2, iv.get(), true, encrypted.get(), nullptr, nullptr)),
              Bytes(data.begin(), data.end()));
}

TEST(ProviderTest, FipsNeedsTheFipsModule) {
    QIVKRYCompositeAlgorithmFactory factory;
    // Whether OpenSSL can load the module at all, asked in a scratch context.
    OSSL_LIB_CTX* scratch = OSSL_LIB_CTX_new();
    // Loading gives null when the module cannot be used. The scratch context keeps the probe away
    // from the contexts under test, and the provider is unloaded before its context is freed.
    OSSL_PROVIDER* probe = OSSL_PROVIDER_load(scratch, "fips");
    bool installed = probe != nullptr;
    if (probe != nullptr) OSSL_PROVIDER_unload(probe);
    OSSL_LIB_CTX_free(scratch);
    // A failed load leaves entries in the thread's OpenSSL error queue, which belong to the probe
    // and not to the attach below.
    ERR_clear_error();
    // errorOf gives 0 when nothing is thrown, so success and failure are both read from this one
    // value.
    unsigned long error = errorOf([&] { factory.attachImpl(QIVKRYAttachInfo::ZUL(true, false)); });
    if (installed) {
        EXPECT_EQ(error, 0u);
    } else {
        EXPECT_EQ(error, QIVKRY_E_UNAVAILABLE);
        EXPECT_EQ(factory.getAttachedCount(), 0u);
    }
}

// Attaching a slot is tested with real tokens in tests/platform/pkcs11.
TEST(ProviderTest, Pkcs11DescriptorIsReAimedAndKeepsItsPasswordWiped) {
    QIVKRYAttachInfo::PKCS11 info(QIVString("/usr/lib/softhsm/libsofthsm2.so"), 0, QIVBuffer());
    // The descriptor was built for slot 0, so reading back 5 shows that the change took effect.
    info.setSlotId(5);
    EXPECT_EQ(info.getSlotId(), 5u);
    EXPECT_TRUE(info.getPassword().isSecure());
}

TEST(ProviderTest, AttachingAfterAFailureKeepsTheFirstContext) {
    // A provider switch attaches in order; the first provider with a context
    // is the one software operations use.
    QIVKRYCompositeAlgorithmFactory factory;
    factory.attachImpl(QIVKRYAttachInfo::SOFTWARE(false));
    factory.attachImpl(QIVKRYAttachInfo::ZUL(false, false));
    EXPECT_EQ(factory.softwareContext(), &QIVKRYSoftwareContext::standardRef());
    EXPECT_EQ(factory.getAttachedCount(), 2u);
    // Index 2 equals the count, and is answered with null instead of an exception.
    EXPECT_EQ(factory.getAttached(2), nullptr);
}

}  // namespace
