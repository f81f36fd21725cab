// Recipient certificates imported through a credential's container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cred_fixture.h"
#include "support/fixtures.h"
#include "trel_idup.h"

namespace {

using trel_c_test::Acquired;
using trel_c_test::Container;
using trel_c_test::Name;

// Passed as the callback's context. supply hands out a pointer into answer without copying, so the
// state must outlive the import call.
struct CallbackState {
    int calls = 0;
    std::vector<unsigned char> answer;  // empty: answer with length 0
};

// With an empty answer both outputs stay as they came in, null and 0, which is how a callback says
// that it has no certificate.
void supply(void* context, gss_buffer_t, gss_buffer_t, gss_buffer_t, void** certificate, OM_uint32* length) {
    auto* state = static_cast<CallbackState*>(context);
    ++state->calls;
    EXPECT_EQ(*certificate, nullptr);
    EXPECT_EQ(*length, 0u);
    if (!state->answer.empty()) {
        *certificate = state->answer.data();
        *length = static_cast<OM_uint32>(state->answer.size());
    }
}

// The buffer points into s and owns nothing, so s must outlive it. The length leaves out the
// terminating NUL.
gss_buffer_desc text(const std::string& s) { return gss_buffer_desc{s.size(), const_cast<char*>(s.data())}; }

class RecipientCert : public ::testing::Test {
protected:
    RecipientCert() : container_("main.kdb", trel_fixtures::kMainPassword), name_(container_.userName({"signer"})) {
        acquired_.acquire(container_, name_.get(), 0);
        EXPECT_EQ(acquired_.major, GSS_S_COMPLETE);
    }
    // A null issuer or serial reaches the library as a null buffer pointer, not as an empty
    // buffer. A null state means that no callback is given.
    OM_uint32 import(const std::string& subject, const std::string* issuer, const std::vector<unsigned char>* serial,
                     CallbackState* state, gss_name_t* out) {
        gss_buffer_desc s = text(subject);
        gss_buffer_desc i = issuer ? text(*issuer) : gss_buffer_desc{0, nullptr};
        gss_buffer_desc n = serial ? gss_buffer_desc{serial->size(), const_cast<unsigned char*>(serial->data())}
                                   : gss_buffer_desc{0, nullptr};
        return qivtrel_import_recipient_cert(acquired_.cred, &s, issuer ? &i : nullptr, serial ? &n : nullptr, state,
                                             state ? supply : nullptr, out);
    }
    // The order matters: name_ is built from container_, and acquired_ uses both, so it is
    // destroyed first.
    Container container_;
    Name name_;
    Acquired acquired_;
};

const std::string kDecrypter = "CN=TREL Test Decrypter,OU=Users,O=TREL Test PKI,C=DE";
const std::string kIntermediate = "CN=TREL Test Intermediate CA,OU=Authorities,O=TREL Test PKI,C=DE";

TEST_F(RecipientCert, FoundInTheContainerByEitherMode) {
    const std::vector<unsigned char> serial = {0x01, 0x02};
    // The terminator that c_str() guarantees is counted in, so the subject ends in a NUL octet. It
    // must find the same certificate as the plain one.
    const std::string withNul(kDecrypter.c_str(), kDecrypter.size() + 1);
    for (const std::string* subject : {&kDecrypter, &withNul}) {
        CallbackState state;
        gss_name_t name = nullptr;
        EXPECT_EQ(import(*subject, nullptr, nullptr, &state, &name), 0u);
        EXPECT_EQ(state.calls, 0) << "the callback is asked only when nothing is found";
        OM_uint32 minor = 0;
        // Releasing also sets name back to null, ready for the next import.
        gss_release_name(&minor, &name);
        EXPECT_EQ(import(*subject, &kIntermediate, &serial, &state, &name), 0u);
        gss_release_name(&minor, &name);
    }
}

TEST_F(RecipientCert, CallbackValidationAndArguments) {
    gss_name_t name = nullptr;
    OM_uint32 minor = 0;
    const std::string peer = "CN=TREL Test Outsider,OU=Users,O=TREL Test PKI,C=DE";
    EXPECT_EQ(import(peer, nullptr, nullptr, nullptr, &name), 57u) << "no match, no callback";
    CallbackState silent;
    EXPECT_EQ(import(peer, nullptr, nullptr, &silent, &name), 57u) << "an answer of length 0";
    // Both cases so far return 57. The count shows that this time the callback was really asked.
    EXPECT_EQ(silent.calls, 1);

    CallbackState outsider;
    outsider.answer = trel_fixtures::read("outsider.der");
    EXPECT_EQ(import(peer, nullptr, nullptr, &outsider, &name), 60u) << "an unknown issuer fails validation";
    EXPECT_EQ(name, nullptr);

    CallbackState peerCert;
    peerCert.answer = trel_fixtures::read("peer.der");
    EXPECT_EQ(import("CN=TREL Test Peer,OU=Users,O=TREL Test PKI,C=DE", nullptr, nullptr, &peerCert, &name), 0u);
    EXPECT_NE(name, nullptr);
    gss_release_name(&minor, &name);

    CallbackState junk;
    // Well-formed DER, a SEQUENCE holding the INTEGER 5, but no certificate. Its status, 54,
    // differs from the 60 of a certificate that fails validation.
    junk.answer = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_EQ(import(peer, nullptr, nullptr, &junk, &name), 54u);

    EXPECT_EQ(import(kDecrypter, &kIntermediate, nullptr, nullptr, &name), 10u) << "issuer without serial";
    // Not the serial 01 02 that finds this subject in the first test, so success shows that it was
    // not compared.
    const std::vector<unsigned char> ignored = {0x7f};
    EXPECT_EQ(import(kDecrypter, nullptr, &ignored, nullptr, &name), 0u) << "no issuer: the serial is ignored";
    gss_release_name(&minor, &name);
    EXPECT_EQ(import("", nullptr, nullptr, nullptr, &name), 10u);
    gss_buffer_desc s = text(kDecrypter);
    // Called directly because import() always passes the acquired credential.
    EXPECT_EQ(qivtrel_import_recipient_cert(nullptr, &s, nullptr, nullptr, nullptr, nullptr, &name), 10u);
    // The same subject and credential succeed above, so the 10 comes from the missing output
    // pointer.
    EXPECT_EQ(qivtrel_import_recipient_cert(acquired_.cred, &s, nullptr, nullptr, nullptr, nullptr, nullptr), 10u);
}

}  // namespace
