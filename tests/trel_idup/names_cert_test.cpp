// Names from token labels and certificates, and certificate decoding,
// through the C interface.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "trel_idup.h"

namespace {

// Imports names from token labels, DER and Base64 certificates, and reads the names and serial
// number out of a certificate. base64 turns the DER fixture into text broken by CR LF, so that the
// Base64 form is tried with line breaks inside. The qivtrel calls return one status directly,
// where 0 is success, while the gss and idup calls used for inspection and cleanup report through
// a major and a minor status. Imported names are handles the test releases, and decoded fields are
// buffers it releases.
std::string base64(const std::vector<unsigned char>& der) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 5 bytes need 4 * 2 + 1 = 9.
    std::vector<unsigned char> out(4 * ((der.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), der.data(), static_cast<int>(der.size()));
    // The returned count leaves out the NUL, so the string does not contain it.
    std::string text(reinterpret_cast<char*>(out.data()), n);
    for (std::size_t pos = 64; pos < text.size(); pos += 65) text.insert(pos, "\r\n");
    return text;
}

TEST(ImportName, FormsAndStatuses) {
    std::vector<unsigned char> der = trel_fixtures::read("decrypter.der");
    std::string b64 = base64(der);
    const char label[] = "My Token";
    std::vector<unsigned char> junk = {0x30, 0x03, 0x02, 0x01, 0x05};
    const std::string junkText = "bm90IGEgY2VydGlmaWNhdGU=";  // "not a certificate"
    const struct {
        const char* what;
        const void* bytes;
        size_t length;
        int form;
        OM_uint32 status;
    } cases[] = {
        {"label", label, sizeof label - 1, TREL_NAME_FORM_TOKEN_LABEL, 0},
        {"empty label", label, 0, TREL_NAME_FORM_TOKEN_LABEL, 0},
        {"DER", der.data(), der.size(), TREL_NAME_FORM_DER, 0},
        {"Base64 with line breaks", b64.data(), b64.size(), TREL_NAME_FORM_BASE64, 0},
        {"DER that is no certificate", junk.data(), junk.size(), TREL_NAME_FORM_DER, 54},
        {"truncated DER", der.data(), der.size() - 1, TREL_NAME_FORM_DER, 54},
        {"Base64 of no certificate", junkText.data(), junkText.size(), TREL_NAME_FORM_BASE64, 54},
        {"not Base64", "!!!", 3, TREL_NAME_FORM_BASE64, 54},
        {"unknown form", label, sizeof label - 1, 3, 36},
        {"null value", nullptr, 4, TREL_NAME_FORM_TOKEN_LABEL, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Length and pointer are judged separately: a length of 0 with a valid pointer imports as
        // an empty label, while a null pointer with length 4 gets status 10.
        gss_buffer_desc input{c.length, const_cast<void*>(c.bytes)};
        gss_name_t name = nullptr;
        EXPECT_EQ(qivtrel_import_name(&input, c.form, &name), c.status);
        // A refused import must leave the handle null, which is why the cleanup below runs only
        // for a name that exists.
        EXPECT_EQ(name != nullptr, c.status == 0);
        OM_uint32 minor = 0;
        if (name != nullptr) {
            gss_OID_set mechs = nullptr;
            EXPECT_EQ(gss_inquire_mechs_for_name(&minor, name, &mechs), GSS_S_COMPLETE) << "a user name";
            gss_release_oid_set(&minor, &mechs);
            EXPECT_EQ(gss_release_name(&minor, &name), GSS_S_COMPLETE);
        }
    }
    gss_buffer_desc input{3, const_cast<char*>("abc")};
    // The input is valid here, so the 10 comes from the missing output pointer alone.
    EXPECT_EQ(qivtrel_import_name(&input, 0, nullptr), 10u);
    EXPECT_EQ(qivtrel_import_name(nullptr, 0, nullptr), 10u);
}

TEST(ImportName, CertificateNamesAreDistinctRecipients) {
    std::vector<unsigned char> a = trel_fixtures::read("decrypter.der");
    std::vector<unsigned char> b = trel_fixtures::read("dataenc.der");
    gss_buffer_desc ia{a.size(), a.data()}, ib{b.size(), b.data()};
    gss_name_t na = nullptr, nb = nullptr;
    ASSERT_EQ(qivtrel_import_name(&ia, TREL_NAME_FORM_DER, &na), 0u);
    ASSERT_EQ(qivtrel_import_name(&ib, TREL_NAME_FORM_DER, &nb), 0u);
    OM_uint32 minor = 0;
    idup_name_set_t set = idup_create_empty_name_set(&minor);
    int index = 0;
    idup_add_name_set_member(set, na, &minor, &index);
    idup_add_name_set_member(set, nb, &minor, &index);
    // Two members go in and nb comes out, leaving a count of 1. If certificate names compared
    // equal to each other, the second removal of nb would take na and succeed.
    EXPECT_EQ(idup_remove_name_set_member(set, nb, &minor), GSS_S_COMPLETE);
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(idup_remove_name_set_member(set, nb, &minor), GSS_S_FAILURE) << "the other one stays";
    gss_release_name(&minor, &na);
    gss_release_name(&minor, &nb);
    idup_release_name_set(&minor, &set);
}

TEST(DecodeCert, NamesAndSerialNumber) {
    std::vector<unsigned char> der = trel_fixtures::read("decrypter.der");
    gss_buffer_desc cert{der.size(), der.data()};
    gss_buffer_desc subject{0, nullptr}, issuer{0, nullptr}, serial{0, nullptr};
    // The checks below read through the returned pointers, so a failed decode has to end the test
    // here.
    ASSERT_EQ(qivtrel_decode_cert(&cert, &subject, &issuer, &serial), 0u);
    const std::string expectSubject = "CN=TREL Test Decrypter,OU=Users,O=TREL Test PKI,C=DE";
    const std::string expectIssuer = "CN=TREL Test Intermediate CA,OU=Authorities,O=TREL Test PKI,C=DE";
    EXPECT_EQ(std::string(static_cast<char*>(subject.value)), expectSubject);
    // The length of a decoded name counts its terminating NUL. Building a std::string from the
    // pointer stops at that NUL, so only this check covers the extra byte.
    EXPECT_EQ(subject.length, expectSubject.size() + 1);
    EXPECT_EQ(std::string(static_cast<char*>(issuer.value)), expectIssuer);
    EXPECT_EQ(issuer.length, expectIssuer.size() + 1);
    // The serial number comes as raw bytes without a terminator. The size must be certain before
    // the two bytes are indexed.
    ASSERT_EQ(serial.length, 2u);
    EXPECT_EQ(static_cast<unsigned char*>(serial.value)[0], 0x01);
    EXPECT_EQ(static_cast<unsigned char*>(serial.value)[1], 0x02);
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &subject);
    gss_release_buffer(&minor, &issuer);
    gss_release_buffer(&minor, &serial);

    gss_buffer_desc junk{5, const_cast<char*>("\x30\x03\x02\x01\x05")};
    EXPECT_EQ(qivtrel_decode_cert(&junk, &subject, &issuer, &serial), 54u);
    EXPECT_EQ(qivtrel_decode_cert(nullptr, &subject, &issuer, &serial), 10u);
    // One missing output is enough to refuse the call, even with a readable certificate.
    EXPECT_EQ(qivtrel_decode_cert(&cert, &subject, nullptr, &serial), 10u);
}

}  // namespace
