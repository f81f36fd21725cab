// Protecting a large buffer writes the message straight into the buffer
// handed to the caller, whatever its layers: the call's extra peak memory
// is about one copy of the message, for the nested types too (the inner
// signed layer encrypted where it is written, the inner enveloped layer
// digested where it lies).
#include <gtest/gtest.h>

#include "support/peakrss.h"
#include "trel_idup/protect_fixture.h"

namespace {

using trel_protect_test::Bytes;
using trel_protect_test::Targets;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class ProtectMemory : public trel_protect_test::ProtectTest {};

TEST_F(ProtectMemory, OneCopyOfTheMessage) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory resident";
    Targets recipient(container, {"nokeyusage"});
    // Above the largest size glibc's malloc ever serves from its heap (32
    // MiB), so that every buffer of the message's size is fresh memory and
    // none is hidden in pages already resident.
    Bytes input(40u << 20);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 131u);
    const struct {
        const char* what;
        int type;
        OM_uint32 encryptionQop;
        idup_target_info_t targets;
    } cases[] = {
        {"signed", TREL_PROT_SIGN, 0x1F00, nullptr},
        {"enveloped", TREL_PROT_ENCRYPT, 0x700, recipient.get()},
        {"signed then enveloped", TREL_PROT_SIGN_ENCRYPT, 0x700, recipient.get()},
        {"enveloped then signed", TREL_PROT_ENCRYPT_SIGN, 0x700, recipient.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OM_uint32 minor = 0;
        idup_protect_options_t options = idup_se_alloc_protect_options(&minor);
        options->protection_type = c.type;
        options->sign_qop = 0;
        options->encryption_qop = c.encryptionQop;
        gss_buffer_desc in{input.size(), input.data()};
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER, detached = GSS_C_EMPTY_BUFFER;
        trel_test::PeakRss peak;
        if (!peak.start()) GTEST_SKIP() << "the resident high-water mark cannot be reset here";
        ASSERT_EQ(idup_se_singlebuffer_protect(env.env, options, c.targets, &in, &minor, &out, &detached),
                  GSS_S_COMPLETE)
            << "minor " << minor;
        const double copies = peak.extraKiB() * 1024.0 / static_cast<double>(out.length);
        EXPECT_GT(out.length, input.size());
        // The message is one copy; nothing more than a few pages beside it.
        EXPECT_GE(copies, 0.9) << "the measure missed the message";
        EXPECT_LE(copies, 1.1);
        gss_release_buffer(&minor, &out);
        idup_se_release_protect_options(&minor, &options);
    }
}

}  // namespace
