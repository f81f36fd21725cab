// Unprotecting a large message hands the caller the buffer its content was
// read or decrypted into: the call's extra peak memory is about one copy of
// the content, for a signed and for an enveloped message alike, in DER or
// in the BER a streaming peer writes, and for the two nestings.
#include <gtest/gtest.h>

#include <string>

#include "support/peakrss.h"
#include "trel_idup/unprotect_fixture.h"

namespace {

using trel_cms::Bytes;
using trel_unprotect_test::Env;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(UnprotectMemory, OneCopyOfTheContent) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory resident";
    Env env("main.kdb", trel_fixtures::kMainPassword, {"signer", "dataenc"});
    // Above the largest size glibc's malloc ever serves from its heap (32
    // MiB), so that every buffer of the content's size is fresh memory and
    // none is hidden in pages already resident.
    Bytes content(40u << 20);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 131u);
    const Bytes sig = trel_cms::sign(content, "sha1", "-nocerts");
    const struct {
        const char* what;
        Bytes message;
    } cases[] = {
        {"signed", sig},
        {"enveloped", trel_cms::encrypt(content, "aes128")},
        // Indefinite lengths, the content and ciphertext in segments.
        {"signed, streamed in BER", trel_cms::sign(content, "sha1", "-nocerts -stream")},
        {"enveloped, streamed in BER", trel_cms::encrypt(content, "aes128", {"dataenc"}, "-stream")},
        {"signed then enveloped", trel_cms::signThenEncrypt(sig, "aes128")},
        {"enveloped then signed", trel_cms::encryptThenSign(trel_cms::encrypt(content, "aes128"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OM_uint32 minor = 0;
        idup_pidu_information_t info = idup_se_alloc_pidu_information(&minor);
        gss_buffer_desc in{c.message.size(), const_cast<unsigned char*>(c.message.data())};
        gss_buffer_desc out{0, nullptr};
        trel_test::PeakRss peak;
        if (!peak.start()) GTEST_SKIP() << "the resident high-water mark cannot be reset here";
        ASSERT_EQ(idup_se_singlebuffer_unprotect(env.env.env, &in, nullptr, &minor, &out, info), GSS_S_COMPLETE)
            << "minor " << minor;
        const double copies = peak.extraKiB() * 1024.0 / static_cast<double>(content.size());
        EXPECT_EQ(out.length, content.size());
        // The output is one copy; nothing more than a few pages beside it.
        EXPECT_GE(copies, 0.9) << "the measure missed the output";
        EXPECT_LE(copies, 1.1);
        gss_release_buffer(&minor, &out);
        idup_se_release_pidu_information(&minor, &info);
    }
}

}  // namespace
