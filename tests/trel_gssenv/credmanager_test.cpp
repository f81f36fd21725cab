// The selection of key records and the credential element inside.
#include "trel_gssenv/src/credmanager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/kdb/qivasnkeyrecord.h"
#include "platform/kdb/qivdbconnectinfo.h"
#include "platform/kdb/qivdbmanager.h"
#include "support/fixtures.h"
#include "trel_gssenv/kdb_records.h"
#include "trel_gssenv/src/acontainer.h"
#include "trel_status.h"

namespace {

// The label's length counts its terminating zero, so "signer" is passed with length 7. A null
// label becomes a null buffer pointer, not an empty buffer. The const_cast is needed because the
// GSS buffer holds a non-const pointer.
int select(TRELCredRecordContainer* container, const TRELKeyRecordList* records, OM_uint32 usage, const char* label) {
    gss_buffer_desc l{label ? std::strlen(label) + 1 : 0, const_cast<char*>(label)};
    return QIVTRELContainerUtility::BuildTRELContainerWithRecords(nullptr, container, records, usage,
                                                                 label ? &l : nullptr);
}

TEST(RecordSelection, RulesOfOneLabel) {
    auto main = loadRecords("main.kdb", trel_fixtures::kMainPassword);
    auto odd = loadRecords("odd.kdb", trel_fixtures::kOddPassword);
    // Status and added are checked apart because status 0 does not mean that a record was
    // selected: a label whose record does not allow the usage is passed over without an error.
    struct Case {
        const TRELKeyRecordList* records;
        OM_uint32 usage;
        const char* label;
        int status;
        bool added;
    };
    // The rows also fix the order of the checks. A usage of 0 gives 10 even without records, while
    // missing records under a valid usage give 0. Labels match as a whole: "signe" does not find
    // "signer".
    const Case cases[] = {
        {main.get(), 0, "signer", 10, false},
        {nullptr, 0, "signer", 10, false},  // the mask is checked first
        {nullptr, TREL_CRED_USAGE_SIGN, "signer", 0, false},
        {main.get(), TREL_CRED_USAGE_ALL, nullptr, 0, false},
        {main.get(), TREL_CRED_USAGE_SIGN, "signer", 0, true},
        {main.get(), TREL_CRED_USAGE_ENCRYPT | TREL_CRED_USAGE_VERIFY, "signer", 0, false},
        {main.get(), TREL_CRED_USAGE_DECRYPT, "decrypter", 0, false},  // keyEncipherment alone
        {main.get(), TREL_CRED_USAGE_DECRYPT, "dataenc", 0, true},
        {main.get(), TREL_CRED_USAGE_DECRYPT, "nokeyusage", 0, true},  // -1: every usage
        {main.get(), TREL_CRED_USAGE_SIGN, "nokeyusage", 0, true},
        {main.get(), TREL_CRED_USAGE_SIGN, "root", 58, false},  // no private key
        {main.get(), TREL_CRED_USAGE_ENCRYPT, "root", 58, false},
        {main.get(), TREL_CRED_USAGE_SIGN, "signe", 10, false},
        {odd.get(), TREL_CRED_USAGE_SIGN, "expired", 59, false},
        {odd.get(), TREL_CRED_USAGE_SIGN, "notyet", 59, false},
        {odd.get(), TREL_CRED_USAGE_DECRYPT, "dup", 0, false},  // the second "dup" is never tried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label ? c.label : "(none)") + " " + std::to_string(c.usage));
        // A fresh container for each case, so its size is 0 or 1 and shows the effect of that case
        // alone.
        TRELCredRecordContainer container(1);
        EXPECT_EQ(select(&container, c.records, c.usage, c.label), c.status);
        EXPECT_EQ(container.size(), c.added ? 1u : 0u);
    }
    // Nowhere to put a selected record: a platform exception, caught.
    EXPECT_EQ(select(nullptr, main.get(), TREL_CRED_USAGE_SIGN, "signer"), 4);
    // The signer's record does not qualify for decryption, so nothing has to be stored and the
    // null container does no harm.
    EXPECT_EQ(select(nullptr, main.get(), TREL_CRED_USAGE_DECRYPT, "signer"), 0);
}

TEST(CredElement, CopiesAndExpiry) {
    auto records = std::make_unique<TRELCredRecordContainer>(1);
    TRELCredRecordContainer* given = records.get();
    OM_uint32 mask = 0x28;
    gss_buffer_desc usage{4, &mask};
    crElement* cred = nullptr;
    auto container = std::make_shared<TRELCredContainer>();
    container->handle = 7;
    // Ownership of the record container passes to the element here and comes back through remove
    // at the end, where the test deletes it.
    ASSERT_EQ(QIVTRELCredManager::insert(container, nullptr, nullptr, records.release(), 3600, &usage, &cred), 0u);
    mask = 0;  // the element keeps its own copy
    gss_buffer_t held = nullptr;
    QIVTRELCredManager::getCredUsage(cred, &held);
    EXPECT_EQ(trelUsageMask(held), 0x28u);
    EXPECT_EQ(cred->crLabels, nullptr);
    TRELCredContainerHandle handle = 0;
    QIVTRELCredManager::getCConHandle(cred, &handle);
    EXPECT_EQ(handle, 7u);

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    struct Case {
        std::int64_t acquired;
        OM_uint32 lifetime;
        OM_uint32 status;
    };
    // Acquisition plus lifetime is the first expired second: now - 3600 with 3600 ends at now and
    // is expired, while now - 3599 has one second left. 0xFFFFFFFE is one below GSS_C_INDEFINITE
    // and so the longest finite lifetime. Subtracting it from a clock before 2106 gives a negative
    // acquisition time, which the sum must handle as a signed value.
    const Case cases[] = {
        {now, 0, 18},
        {now, 3600, 0},
        {now - 3600, 3600, 18},  // expired from acquisition + lifetime on
        {now - 3599, 3600, 0},
        {now, 0x80000000u, 0},   // a signed 32-bit difference would call this expired
        {now, 0xFFFFFFFEu, 0},
        {now - 0xFFFFFFFEll, 0xFFFFFFFEu, 18},
        {0, GSS_C_INDEFINITE, 0},
        {now + 0x100000000ll, 0, 0},  // acquired past 2106: times are 64-bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.acquired) + " + " + std::to_string(c.lifetime));
        // Writing the fields directly puts the element at a chosen age, so the test need not wait.
        cred->crAcquireTime = c.acquired;
        cred->crLifetime = c.lifetime;
        EXPECT_EQ(QIVTRELCredManager::isExpired(cred), c.status);
    }
    TRELCredRecordContainer* back = nullptr;
    QIVTRELCredManager::remove(cred, &back);
    // The very container given to insert comes back, not a copy.
    EXPECT_EQ(back, given);
    delete back;
}

}  // namespace
