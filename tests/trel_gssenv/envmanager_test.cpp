// Environments inside: providers, and the signer and recipient look-ups.
#include "trel_gssenv/src/envmanager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "platform/asn1/qivasnprimitive.h"
#include "platform/crypto/qivkrycontext.h"
#include "platform/pkcs11/qivpkcs11provider.h"
#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx500name.h"
#include "platform/x509/qivasnx509certificate.h"
#include "support/fixtures.h"
#include "trel_gssenv/kdb_records.h"
#include "trel_gssenv/src/acontainer.h"
#include "tests/platform/pkcs11/pkcs11_fixture.h"
#include "trel_status.h"
#include "trel_utils/src/trelpkcs11.h"

namespace {

// The caller takes over the list. World passes it straight to the container manager.
TRELKeyRecordList* loadList(const std::string& db, const char* password) {
    return loadRecords(db, password).release();
}

// An empty buffer gives an empty string without its pointer being read. Otherwise the bytes are
// read as a C string, so the value must end in a zero.
std::string text(const QIVBuffer& b) { return b.getLength() ? reinterpret_cast<const char*>(b.getValue()) : ""; }

// A container on a fixture database, a credential selecting `labels` with
// the given lifetime, and an environment on it; all released at the end.
class World {
public:
    // Builds from the bottom up, since each layer refers to the one before: container, selected
    // records, credential, environment. The checks are EXPECT because ASSERT cannot be used in a
    // constructor, so a failed step is reported and the later ones still run. The default
    // container name "K" is the first line of the names used in the label look-ups.
    World(const std::string& db, const char* password, std::initializer_list<const char*> labels,
          OM_uint32 lifetime = GSS_C_INDEFINITE, const char* containerName = "K") {
        TRELKeyRecordList* list = loadList(db, password);
        EXPECT_EQ(QIVTRELCConManager::insert(list, containerName, handle), 0u);
        // Keeps a share of the list, so the record pointers that record() returns stay valid as
        // long as this object lives.
        QIVTRELCConManager::getCredContDBMgrPtr(handle, records);
        auto selected = std::make_unique<TRELCredRecordContainer>(1);
        // The records are selected in the order of the labels, which matters to the tests: the
        // first one selected is the one that signs.
        for (const char* label : labels) {
            gss_buffer_desc l{std::strlen(label) + 1, const_cast<char*>(label)};
            EXPECT_EQ(QIVTRELContainerUtility::BuildTRELContainerWithRecords(nullptr, selected.get(), records.get(),
                                                                            TREL_CRED_USAGE_ALL, &l),
                      0);
        }
        OM_uint32 mask = TREL_CRED_USAGE_ALL;
        // Points at a local variable, which is enough because the credential element keeps its own
        // copy of the mask.
        gss_buffer_desc usage{4, &mask};
        EXPECT_EQ(QIVTRELCredManager::insert(QIVTRELCConManager::share(handle), nullptr, nullptr, selected.get(),
                                             lifetime, &usage, &cred),
                  0u);
        // The credential holds the selection from here on, so the smart pointer must let go of it.
        // The destructor gets it back from remove and deletes it.
        selected.release();
        EXPECT_EQ(QIVTRELEnvManager::insert(cred, nullptr, &env), 0u);
    }
    // Takes the layers down in the reverse order of construction, so that no environment is left
    // on a removed credential and no credential on a removed container.
    ~World() {
        gss_OID_set services = nullptr;
        QIVTRELEnvManager::remove(env, &services);
        TRELCredRecordContainer* selected = nullptr;
        QIVTRELCredManager::remove(cred, &selected);
        delete selected;
        QIVTRELCConManager::remove(handle);
    }
    // The record bearing `label` in the key database.
    TRELKeyRecord* record(const char* label) const {
        // Returns the database's own record, so tests can compare look-up results by address. A
        // label that is missing gives a test failure and null, which callers do not check: use
        // labels that the database has.
        for (TRELKeyRecord* r : *records)
            if (text(r->label) == label) return r;
        ADD_FAILURE() << "no record " << label;
        return nullptr;
    }

    TRELCredContainerHandle handle = 0;
    std::shared_ptr<const TRELKeyRecordList> records;
    crElement* cred = nullptr;
    ccElement* env = nullptr;
};

// What the first provider of an environment is.
struct Provider {
    // True when the provider runs on the shared standard software context, told by its address.
    bool standardContext;
    bool nonBlind;
    bool operator==(const Provider& o) const { return standardContext == o.standardContext && nonBlind == o.nonBlind; }
};
// Looks at position 0 only, where the software provider stands, also after token slots have been
// attached behind it. If something else is there the cast gives null, and the failure is recorded
// before the placeholder value is returned.
Provider providerOf(const ccElement* env) {
    const auto* first =
        dynamic_cast<const QIVKRYSoftwareAlgorithmFactory*>(QIVTRELEnvManager::getAlgorithm(env)->getAttached(0));
    EXPECT_NE(first, nullptr);
    if (first == nullptr) return {false, false};
    return {first->softwareContext() == &QIVKRYSoftwareContext::standardRef(), first->isNonBlind()};
}

TEST(EnvProviders, SwitchesReplaceTheProviderOrKeepIt) {
    World w("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    // Kept to compare addresses later: a refused switch must leave this same object in place, not
    // an equal new one.
    QIVKRYCompositeAlgorithmFactory* initial = QIVTRELEnvManager::getAlgorithm(w.env);
    ASSERT_NE(initial, nullptr);
    EXPECT_EQ(initial->getAttachedCount(), 1u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE((providerOf(w.env) == Provider{true, false}));

    // Failures leave the very same factory in place.
    bool fips = true;
    // Whether the FIPS context can be had depends on the machine, so it is found out at run time.
    // Only where it throws is mode 3 added to the failing modes, with status 61 in place of 49.
    try {
        QIVKRYSoftwareContext::fips();
    } catch (const QIVException&) {
        fips = false;
    }
    struct Failing {
        int mode;
        OM_uint32 status;
    };
    std::vector<Failing> failing{{-1, 49}, {6, 49}, {0, 49}, {1, 49}};
    if (!fips) failing.push_back({3, 61});
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.mode);
        EXPECT_EQ(QIVTRELEnvManager::setAlgorithmMode(w.env, f.mode), f.status);
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(w.env), initial);
    }

    struct Switch {
        int mode;
        Provider provider;
    };
    // Modes 4 and 5 both leave the standard context and differ in blinding, while mode 2 uses the
    // standard context without blinding. Each result differs from the one before it, so a switch
    // without effect would be noticed.
    const Switch switches[] = {{4, {false, false}}, {5, {false, true}}, {2, {true, true}}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.mode);
        ASSERT_EQ(QIVTRELEnvManager::setAlgorithmMode(w.env, s.mode), 0u);
        EXPECT_TRUE(providerOf(w.env) == s.provider);
        // Still one provider: a switch replaces the old one and does not add to it.
        EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(w.env)->getAttachedCount(), 1u);
    }
    // The last switch wins; a failed one in between changes nothing.
    EXPECT_NE(QIVTRELEnvManager::setAlgorithmMode(w.env, 3), 0u);
    // The loop ended with mode 2, which differs from mode 4 in both flags. The final check thus
    // proves that this switch took effect and that the refused mode 0 after it did not undo it.
    ASSERT_EQ(QIVTRELEnvManager::setAlgorithmMode(w.env, 4), 0u);
    EXPECT_EQ(QIVTRELEnvManager::setAlgorithmMode(w.env, 0), 49u);
    EXPECT_TRUE((providerOf(w.env) == Provider{false, false}));
}

TEST(EnvCallbacks, CopiedAndCleared) {
    World w("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    // Points into the environment element itself, so the later set calls show through this pointer
    // without fetching it again.
    TRELSignerCertCallback* own = QIVTRELEnvManager::getSignerCertCallback(w.env);
    EXPECT_EQ(static_cast<void*>(own), static_cast<void*>(w.env)) << "the record is the element's first member";
    EXPECT_EQ(own->acceptCert, nullptr);
    {
        TRELSignerCertCallback record{[](gss_buffer_t) { return 0; }, nullptr,
                                      [](gss_buffer_t) -> gss_buffer_t { return nullptr; }, nullptr};
        QIVTRELEnvManager::setSignerCertCallback(w.env, &record);
    }  // the caller's record is gone; the copy stays
    EXPECT_NE(own->acceptCert, nullptr);
    EXPECT_NE(own->fetchCert, nullptr);
    // Callbacks are cleared by setting a record whose members are all null.
    TRELSignerCertCallback none{nullptr, nullptr, nullptr, nullptr};
    QIVTRELEnvManager::setSignerCertCallback(w.env, &none);
    EXPECT_EQ(own->acceptCert, nullptr);
    EXPECT_EQ(own->fetchCert, nullptr);
}

}  // namespace

namespace {

// Decodes the record's stored DER into a name object of its own. Like serialOf below, it uses
// EXPECT because it returns a value, so a decoding failure is reported and the look-up still runs.
QIVASNx500Name issuerOf(const TRELKeyRecord& r) {
    QIVASNx500Name name;
    QIVASNCBuffer in = r.issuerDER.view();
    EXPECT_EQ(name.read(in), 0);
    return name;
}
QIVASNInteger serialOf(const TRELKeyRecord& r) {
    QIVASNInteger serial;
    QIVASNCBuffer in = r.serialNumberDER.view();
    EXPECT_EQ(serial.read(in), 0);
    return serial;
}

TEST(EnvLookups, SignerIssuerAndSerialLabel) {
    World w("main.kdb", trel_fixtures::kMainPassword, {"dataenc", "signer"});
    TRELKeyRecord* signer = w.record("signer");
    TRELKeyRecord* dataenc = w.record("dataenc");
    TRELKeyRecord* decrypter = w.record("decrypter");
    // A marker that is neither null nor the address of a record, and is never dereferenced. If out
    // still holds it after a call, the look-up did not write its output.
    TRELKeyRecord* untouched = reinterpret_cast<TRELKeyRecord*>(&w);

    TRELKeyRecord* out = untouched;
    ASSERT_EQ(QIVTRELEnvManager::getSignerInfoFromCred(w.env, &out), 0u);
    EXPECT_EQ(out, dataenc) << "the first label's record signs";

    // By issuer and serial: every database record, or only the selection.
    out = untouched;
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(w.env, issuerOf(*decrypter), serialOf(*decrypter),
                                                                 &out),
              0u);
    EXPECT_EQ(out, decrypter);
    out = untouched;
    // The decrypter is in the database but not among the selected labels, so the search over all
    // records finds it and this one reports 19.
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(w.env, issuerOf(*decrypter), serialOf(*decrypter), &out),
              19u);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(w.env, issuerOf(*signer), serialOf(*signer), &out), 0u);
    EXPECT_EQ(out, signer);
    // An issuer equal as a name but not in its bytes (upper case, another
    // string type) still finds the record.
    QIVString text = QIVASNUtility::getRFC2253String(issuerOf(*decrypter));
    std::string upper = text.str();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    QIVASNx500Name shouted;
    QIVASNUtility::setRFC2253Name(shouted, QIVASNCBuffer(reinterpret_cast<const unsigned char*>(upper.data()), upper.size()));
    QIVASNBuffer shoutedDER, issuerDER;
    shouted.write(shoutedDER);
    issuerOf(*decrypter).write(issuerDER);
    // Guards the next check: if both names encoded to the same bytes, finding the record would not
    // show that names are compared by meaning.
    ASSERT_FALSE(shoutedDER.length() == issuerDER.length() &&
                 std::memcmp(shoutedDER.data(), issuerDER.data(), issuerDER.length()) == 0);
    out = untouched;
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(w.env, shouted, serialOf(*decrypter), &out), 0u);
    EXPECT_EQ(out, decrypter);
    // The issuer of one record with the serial of another matches neither.
    out = untouched;
    // Both values exist in the database, but in different records. Issuer and serial must match in
    // the same one.
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(w.env, issuerOf(*w.record("root")), serialOf(*signer),
                                                                 &out),
              19u);
    EXPECT_EQ(out, untouched);

    // By the name's first label, case-sensitively.
    struct Case {
        const char* text;
        TRELKeyRecord* record;
    };
    // The first line is the container name and the next one the label searched for, so "signer" in
    // the first case plays no part. The other two cases fail on letter case and on a mere prefix.
    const Case cases[] = {{"K\ndecrypter\nsigner", decrypter}, {"K\nDecrypter", nullptr}, {"K\ndecrypt", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QIVTRELInternalName name;
        // The length leaves out the terminating zero here, unlike in the label buffers of World.
        gss_buffer_desc text{std::strlen(c.text), const_cast<char*>(c.text)};
        ASSERT_EQ(name.Set(nullptr, &text), 0u);
        out = untouched;
        EXPECT_EQ(QIVTRELEnvManager::getInfoByLabelFromAllCert(w.env, &name, &out), c.record ? 0u : 19u);
        EXPECT_EQ(out, c.record ? c.record : untouched);
    }
}

TEST(EnvLookups, EmptySelectionAndExpiry) {
    {
        // No labels, so the credential is valid but selects nothing. Look-ups within the selection
        // report 19.
        World w("main.kdb", trel_fixtures::kMainPassword, {});
        TRELKeyRecord* out = nullptr;
        EXPECT_EQ(QIVTRELEnvManager::getSignerInfoFromCred(w.env, &out), 19u);
        EXPECT_EQ(out, nullptr);
        TRELKeyRecord* signer = w.record("signer");
        EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(w.env, issuerOf(*signer), serialOf(*signer), &out),
                  19u);
        QIVASNx509Certificate certificate;
        ASSERT_EQ(signer->getCertificate(certificate), 0);
        // Validation needs a credential that has not expired, but no selected record.
        EXPECT_TRUE(QIVTRELEnvManager::validateCert(w.env, certificate));
    }
    // Lifetime 0: expired from the start. Only the label look-up still works.
    World w("main.kdb", trel_fixtures::kMainPassword, {"signer"}, 0);
    TRELKeyRecord* signer = w.record("signer");
    TRELKeyRecord* out = nullptr;
    EXPECT_EQ(QIVTRELEnvManager::checkCred(w.env), 18u);
    EXPECT_EQ(QIVTRELEnvManager::getSignerInfoFromCred(w.env, &out), 18u);
    // The record exists and would be found with a live credential. Status 18 in place of 0 or 19
    // shows that expiry is checked before the search result counts.
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromAllCert(w.env, issuerOf(*signer), serialOf(*signer), &out),
              18u);
    EXPECT_EQ(QIVTRELEnvManager::getInfoByIssuerAndSNFromCred(w.env, issuerOf(*signer), serialOf(*signer), &out), 18u);
    QIVASNx509Certificate certificate;
    ASSERT_EQ(signer->getCertificate(certificate), 0);
    // The same certificate passes in the block above, so only the expired credential makes the
    // difference.
    EXPECT_FALSE(QIVTRELEnvManager::validateCert(w.env, certificate));
    QIVASNBuffer userName;
    QIVASNCBuffer list(signer->subjectDN.getValue(), signer->subjectDN.getLength());
    EXPECT_EQ(QIVTRELEnvManager::convertDNToUserName(w.env, &list, userName), 18u);
    // The missing list is reported as 10 although the credential has expired too, so the argument
    // is checked before the expiry.
    EXPECT_EQ(QIVTRELEnvManager::convertDNToUserName(w.env, nullptr, userName), 10u);
    QIVTRELInternalName name;
    // The 8 characters of "K\nsigner" and the terminating zero make 9. The name accepts a text
    // with or without that zero.
    gss_buffer_desc text{9, const_cast<char*>("K\nsigner")};
    ASSERT_EQ(name.Set(nullptr, &text), 0u);
    EXPECT_EQ(QIVTRELEnvManager::getInfoByLabelFromAllCert(w.env, &name, &out), 0u);
    EXPECT_EQ(out, signer);
}

TEST(EnvLookups, ConvertDNMatchesWholeSubjects) {
    // A container without a name writes no container line.
    World w("main.kdb", trel_fixtures::kMainPassword, {}, GSS_C_INDEFINITE, "");
    std::string signer = text(w.record("signer")->subjectDN);
    std::string ec = text(w.record("ec")->subjectDN);
    struct Case {
        std::string list;
        OM_uint32 status;
        std::string out;  // what was appended, also after a failure
    };
    // Subjects stand one to a line and become labels one to a line. A newline at the very end is
    // kept and starts no further subject, but an empty line followed by another newline counts as
    // a subject that matches nothing. The fourth case drops the last character of a subject, and
    // that prefix does not match. After a failure the labels already written stay in the output.
    const Case cases[] = {
        {signer + "\n" + ec, 0, "signer\nec"},
        {ec + "\n", 0, "ec\n"},
        {"", 0, ""},
        {signer + "\n" + ec.substr(0, ec.size() - 1), 10, "signer\n"},
        {signer + "\n\n", 10, "signer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        QIVASNBuffer out;
        // None of the expected texts contains this character, so each case, even the empty list,
        // also proves that old output is dropped.
        out.append(static_cast<unsigned char>('?'));  // cleared first
        QIVASNCBuffer list(reinterpret_cast<const unsigned char*>(c.list.data()), c.list.size());
        EXPECT_EQ(QIVTRELEnvManager::convertDNToUserName(w.env, &list, out), c.status);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.length()), c.out);
    }
}

}  // namespace

namespace {

TEST(EnvProviders, PKCS11TokenSlotsJoinTheCurrentProvider) {
    PKCS11_REQUIRE_SOFTHSM();
    World w("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    TRELPKCS11Manager token(trel_test::SoftHsm::kModulePath, pkcs11_test::kMainLabel,
                            pkcs11_test::pin(pkcs11_test::kMainPin));
    std::vector<unsigned long> slots;
    token.connection->getSlotList(slots);
    // With a single slot, "every slot" and "the token's slot" could not be told apart.
    ASSERT_GT(slots.size(), 1u);

    ASSERT_EQ(QIVTRELEnvManager::addPKCS11TokenAlgorithm(w.env, &token), 0u);
    QIVKRYCompositeAlgorithmFactory* factory = QIVTRELEnvManager::getAlgorithm(w.env);
    ASSERT_EQ(factory->getAttachedCount(), 1 + slots.size()) << "every slot of the module, not the token's alone";
    // The software provider keeps position 0 and the slots follow in the order of the module's
    // list, so slot i is at 1 + i.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto* slot = dynamic_cast<const QIVPKCS11SlotProvider*>(factory->getAttached(1 + i));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->getSlotId(), slots[i]);
    }
    // Software operations still run in the software provider.
    EXPECT_EQ(factory->softwareContext(), &QIVKRYSoftwareContext::standardRef());

    // A switch discards the slots; attaching again adds them to the new one.
    ASSERT_EQ(QIVTRELEnvManager::setAlgorithmMode(w.env, 4), 0u);
    EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(w.env)->getAttachedCount(), 1u);
    ASSERT_EQ(QIVTRELEnvManager::addPKCS11TokenAlgorithm(w.env, &token), 0u);
    // One software provider and one set of slots: had the switch kept the old slots, they would be
    // counted twice here.
    EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(w.env)->getAttachedCount(), 1 + slots.size());
    EXPECT_TRUE((providerOf(w.env) == Provider{false, false}));

    // A module that cannot be loaded attaches nothing and reports 4.
    World other("main.kdb", trel_fixtures::kMainPassword, {"signer"});
    // The token is still connected to the real module, so the failure shows that attaching goes by
    // this path and not by the open connection.
    token.libraryPath = QIVString("/nonexistent/libpkcs11.so");
    EXPECT_EQ(QIVTRELEnvManager::addPKCS11TokenAlgorithm(other.env, &token), 4u);
    // A second environment is used so that the count starts at 1. An unchanged 1 means that the
    // failed call left nothing behind.
    EXPECT_EQ(QIVTRELEnvManager::getAlgorithm(other.env)->getAttachedCount(), 1u);
}

}  // namespace
