/*
 * Checks a name whose text is a database path followed by newline-separated labels, and a set that
 * keeps copies of such names in a chain. Text goes in through Set or ChangeExternalName and comes
 * back through GetDatabasePath and through repeated Read calls that share a cursor, which starts
 * at 0 and ends at TREL_NAME_CURSOR_END. A name's length is stored apart from its text and may
 * count bytes beyond the first NUL, so equality, copying and cursor limits are tested with both. A
 * name may also carry a certificate record, which its copies share and which takes part in
 * equality. The set finds members by equality rather than by address, and expansion turns a name
 * with several labels into one name per label.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "trel_name/src/internal_name.h"
#include "trel_name/src/internal_name_set.h"
#include "trel_status.h"

namespace {

// Passes the text by length, so a NUL inside the string reaches Set as part of the value. With a
// null type, Set chooses the type from the text.
std::unique_ptr<QIVTRELInternalName> makeName(const std::string& text, gss_OID type = nullptr) {
    auto name = std::make_unique<QIVTRELInternalName>();
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    EXPECT_EQ(name->Set(type, &buffer), TREL_S_SUCCESS);
    return name;
}

// Reads every label; the statuses end with the one that stopped the walk.
std::vector<std::string> labels(QIVTRELInternalName& name, OM_uint32* last = nullptr) {
    std::vector<std::string> out;
    unsigned long cursor = 0;
    // The guard ends the walk after 16 reads, so a cursor that stops advancing fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 16; ++guard) {
        gss_buffer_desc label{0, nullptr};
        OM_uint32 status = name.Read(&label, cursor);
        if (status != TREL_S_SUCCESS) {
            if (last) *last = status;
            break;
        }
        // A label's length counts its NUL: "alice" comes back with length 6.
        EXPECT_EQ(label.length, std::string(static_cast<char*>(label.value)).size() + 1);
        out.emplace_back(static_cast<char*>(label.value));
        // Read hands the label out in malloc storage that the caller has to free.
        std::free(label.value);
        // The read that reaches the end of the text succeeds and sets the end cursor itself.
        // "db\nbob" therefore stops here after "bob", while "db\nalice\n" leaves the cursor short
        // of the end and needs one more Read, which reports that no labels are left.
        if (cursor == TREL_NAME_CURSOR_END) {
            if (last) *last = TREL_S_SUCCESS;
            break;
        }
    }
    return out;
}

// Returns the path that precedes the first newline. When a failure is expected the output is not
// looked at, and the empty string stands for no path.
std::string path(QIVTRELInternalName& name, OM_uint32 expect = TREL_S_SUCCESS) {
    gss_buffer_desc out{0, nullptr};
    EXPECT_EQ(name.GetDatabasePath(&out), expect);
    if (expect != TREL_S_SUCCESS) return "";
    std::string p(static_cast<char*>(out.value));
    EXPECT_EQ(out.length, p.size() + 1);
    std::free(out.value);
    return p;
}

TEST(InternalName, SetTypesAndMissingText) {
    QIVTRELInternalName name;
    gss_buffer_desc none{4, nullptr};
    // The type is judged before the text, so an unsupported type is reported even though the text
    // is missing too.
    EXPECT_EQ(name.Set(TRELGetOID(TREL_OID_NT_EXPORT_NAME), &none), TREL_S_BAD_NAME_TYPE) << "type wins over 10";
    EXPECT_EQ(name.Set(TRELGetOID(TREL_OID_NT_USER_NAME), &none), TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(name.Set(nullptr, static_cast<gss_buffer_t>(nullptr)), TREL_S_BAD_ARGUMENT);
    gss_buffer_desc text{3, const_cast<char*>("abc")};
    // The anonymous type cannot be asked for, even with text present. It is reached by setting the
    // anonymous text without a type, as below.
    EXPECT_EQ(name.Set(TRELGetOID(TREL_OID_NT_ANONYMOUS), &text), TREL_S_BAD_NAME_TYPE);
    EXPECT_EQ(name.text, nullptr) << "a refused Set changes nothing";

    auto anonymous = makeName(TREL_ANONYMOUS_NAME);
    EXPECT_EQ(anonymous->GetNameType(), TRELGetOID(TREL_OID_NT_ANONYMOUS));
    // One extra byte makes an ordinary user name, so the whole text has to match and not just its
    // start.
    auto almost = makeName(std::string(TREL_ANONYMOUS_NAME) + "x");
    EXPECT_EQ(almost->GetNameType(), TRELGetOID(TREL_OID_NT_USER_NAME));
    QIVTRELInternalName fresh;
    EXPECT_EQ(fresh.GetNameType(), TRELGetOID(TREL_OID_NT_USER_NAME));
}

TEST(InternalName, PathAndLabels) {
    // The last column is the status that ended the walk. A newline right after the path opens an
    // empty label, which is read with success, but a newline after "alice" opens none and ends in
    // TREL_S_NO_MORE_LABELS. An empty label between two newlines is kept.
    const struct {
        std::string text;
        std::string path;
        std::vector<std::string> labels;
        OM_uint32 last;
    } cases[] = {
        {"/keys/db.kdb\nalice\nbob", "/keys/db.kdb", {"alice", "bob"}, TREL_S_SUCCESS},
        {"/keys/db.kdb", "/keys/db.kdb", {}, TREL_S_NO_MORE_LABELS},
        {"/keys/db.kdb\n", "/keys/db.kdb", {""}, TREL_S_SUCCESS},
        {"/keys/db.kdb\nalice\n", "/keys/db.kdb", {"alice"}, TREL_S_NO_MORE_LABELS},
        {"/keys/db.kdb\n\nbob", "/keys/db.kdb", {"", "bob"}, TREL_S_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto name = makeName(c.text);
        EXPECT_EQ(name->length, c.text.size());
        EXPECT_EQ(path(*name), c.path);
        // No case expects 99, so a walk that ends without setting the status shows up.
        OM_uint32 last = 99;
        EXPECT_EQ(labels(*name, &last), c.labels);
        EXPECT_EQ(last, c.last);
    }
    // A leading newline leaves an empty path, which is refused both when the path is read and when
    // the name is expanded.
    auto leading = makeName("\nalice");
    path(*leading, TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(leading->CopyExpandedName(), nullptr);
}

TEST(InternalName, NulInsideTheValueEndsTheTextButNotTheLength) {
    const char value[] = "db\nlabel\0tail";
    // The length given is 13, while the text stops at the NUL after 8 characters. Labels are cut
    // from the text, so "tail" does not appear in one.
    gss_buffer_desc buffer{sizeof value - 1, const_cast<char*>(value)};
    QIVTRELInternalName name;
    ASSERT_EQ(name.Set(nullptr, &buffer), TREL_S_SUCCESS);
    EXPECT_STREQ(name.text, "db\nlabel");
    EXPECT_EQ(name.length, sizeof value - 1);
    EXPECT_EQ(labels(name), std::vector<std::string>{"label"});
}

TEST(InternalName, CursorAtOrPastTheEndOfTheTextEndsTheLabels) {
    const char value[] = "db\nlabel\n\0tail";  // the length counts bytes past the text
    gss_buffer_desc buffer{sizeof value - 1, const_cast<char*>(value)};
    QIVTRELInternalName set;
    ASSERT_EQ(set.Set(nullptr, &buffer), TREL_S_SUCCESS);
    QIVTRELInternalName copy;
    copy = set;
    QIVTRELInternalName changed;
    ASSERT_EQ(changed.ChangeExternalName("db\nlabel\n"), TREL_S_SUCCESS);
    // The same text arrives by Set, by assignment and by ChangeExternalName. The text is 9
    // characters in all three, but the length is 14 for the first two and 10 for the last, which
    // counts just the terminator.
    for (QIVTRELInternalName* name : {&set, &copy, &changed}) {
        EXPECT_EQ(labels(*name), std::vector<std::string>{"label"});
        const std::size_t textLength = std::strlen(name->text);
        // For the first name these cursors are 9, 10, 14, 15 and a huge value. Those from 10 to 14
        // lie within the stored length but past the text, so a check against the length alone
        // would read beyond the terminator.
        for (unsigned long cursor : {textLength, textLength + 1, static_cast<std::size_t>(name->length),
                                     static_cast<std::size_t>(name->length) + 1, 0xFFFFFFF0ul}) {
            SCOPED_TRACE(cursor);
            gss_buffer_desc label{0, nullptr};
            unsigned long at = cursor;
            EXPECT_EQ(name->Read(&label, at), TREL_S_NO_MORE_LABELS);
            EXPECT_EQ(at, TREL_NAME_CURSOR_END);
            EXPECT_EQ(label.value, nullptr);
        }
    }
}

TEST(InternalName, TokenLabelYieldsItsWholeTextAndExpandsToItselfTwice) {
    auto name = makeName("MyToken");
    name->labelOnly = true;
    // A token label has no path to skip, so the starting cursor is ignored: 12345 is far past the
    // 7 characters, yet the whole text is returned.
    unsigned long cursor = 12345;
    gss_buffer_desc label{0, nullptr};
    ASSERT_EQ(name->Read(&label, cursor), TREL_S_SUCCESS);
    EXPECT_STREQ(static_cast<char*>(label.value), "MyToken");
    EXPECT_EQ(cursor, TREL_NAME_CURSOR_END);
    std::free(label.value);

    QIVTRELInternalName* expanded = name->CopyExpandedName();
    ASSERT_NE(expanded, nullptr);
    EXPECT_STREQ(expanded->text, "MyToken\nMyToken");
    EXPECT_TRUE(expanded->labelOnly);
    EXPECT_EQ(expanded->next, nullptr);
    delete expanded;
}

TEST(InternalName, EqualityAssignmentAndChangeExternalName) {
    // Both names hold the text "db\nx", one with length 5 and one with length 4. Equality compares
    // the lengths, and assignment carries the 5 over instead of measuring the text again.
    auto counted = makeName(std::string("db\nx", 5));  // length counts the NUL
    auto plain = makeName("db\nx");
    EXPECT_FALSE(*counted == *plain);
    QIVTRELInternalName copy;
    copy = *counted;
    EXPECT_TRUE(copy == *counted);
    EXPECT_EQ(copy.length, 5u);

    QIVTRELInternalName changed;
    ASSERT_EQ(changed.ChangeExternalName("abc"), TREL_S_SUCCESS);
    // ChangeExternalName measures the text and adds one for the NUL, so "abc" gives 4, whereas Set
    // keeps the length it was given.
    EXPECT_EQ(changed.length, 4u);
    EXPECT_EQ(changed.ChangeExternalName(nullptr), TREL_S_BAD_ARGUMENT);
}

TEST(InternalName, AsnBufferForms) {
    QIVASNBuffer text;
    const char raw[] = "db\nfirst\nsecond";
    text.append(reinterpret_cast<const unsigned char*>(raw), sizeof raw - 1);
    QIVTRELInternalName name;
    ASSERT_EQ(name.Set(nullptr, text), TREL_S_SUCCESS);
    QIVASNBuffer label;
    unsigned long cursor = 0;
    ASSERT_EQ(name.Read(&label, cursor), TREL_S_SUCCESS);
    // The literal is taken with 6 bytes so that its NUL is included, as in the label's length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data()), label.length()), std::string("first", 6));
    EXPECT_EQ(name.Read(static_cast<QIVASNBuffer*>(nullptr), cursor), TREL_S_BAD_ARGUMENT);
    QIVASNBuffer empty;
    EXPECT_EQ(name.Set(nullptr, empty), TREL_S_BAD_ARGUMENT);
}

// Walks the set in insertion order. A null argument asks for the first member, a member asks for
// its successor, and a null result ends the walk.
std::vector<std::string> members(QIVTRELInternalNameSet& set) {
    std::vector<std::string> out;
    for (QIVTRELInternalName* m = set.GetMember(nullptr); m != nullptr; m = set.GetMember(m)) out.push_back(m->text);
    return out;
}

TEST(InternalNameSet, AddRemoveAndCount) {
    QIVTRELInternalNameSet set;
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(set.GetMember(nullptr), nullptr);
    // A refused add has to leave the index alone, and -5 is a value that no successful add here
    // gives.
    int index = -5;
    EXPECT_EQ(set.AddMember(nullptr, index), TREL_S_NOT_A_MEMBER);
    EXPECT_EQ(index, -5);
    {
        auto a = makeName("db\na");
        ASSERT_EQ(set.AddMember(a.get(), index), TREL_S_SUCCESS);
        // The index is the new member's position counted from 1. Equal names are not merged, so
        // adding "db\nb" twice takes positions 2 and 3, and the next name gets 4.
        EXPECT_EQ(index, 1);
    }  // the set holds a copy
    auto b = makeName("db\nb");
    set.AddMember(b.get(), index);
    set.AddMember(b.get(), index);
    auto c = makeName("db\nc");
    set.AddMember(c.get(), index);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(members(set), (std::vector<std::string>{"db\na", "db\nb", "db\nb", "db\nc"}));

    EXPECT_EQ(set.RemoveMember(b.get()), TREL_S_SUCCESS);
    EXPECT_EQ(members(set), (std::vector<std::string>{"db\na", "db\nb", "db\nc"})) << "only the first";
    auto counted = makeName(std::string("db\nc", 5));
    // The text equals a member's but the length is 5 instead of 4, so nothing matches.
    EXPECT_EQ(set.RemoveMember(counted.get()), TREL_S_NOT_A_MEMBER);
    EXPECT_EQ(set.RemoveMember(nullptr), TREL_S_NOT_A_MEMBER);
    EXPECT_EQ(set.RemoveAllMembers(), TREL_S_SUCCESS);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(set.RemoveMember(b.get()), TREL_S_NOT_A_MEMBER);
}

TEST(InternalNameSet, ExpansionOneNamePerLabel) {
    QIVTRELInternalNameSet source, target;
    int index = 0;
    auto first = makeName("db\nA\nB");
    auto second = makeName("db\nC");
    source.AddMember(first.get(), index);
    source.AddMember(second.get(), index);
    ASSERT_EQ(source.CopyExpandedNameSet(&target), TREL_S_SUCCESS);
    EXPECT_EQ(members(target), (std::vector<std::string>{"db\nA", "db\nB", "db\nC"}));
    target.RemoveAllMembers();

    QIVTRELInternalNameSet withEmpty;
    auto bare = makeName("db");
    withEmpty.AddMember(first.get(), index);
    withEmpty.AddMember(bare.get(), index);
    // A name without labels cannot be expanded, and the call reports this with the out-of-memory
    // status. Names expanded before it stay in the target, so a caller has to empty the target
    // after a failure as well.
    EXPECT_EQ(withEmpty.CopyExpandedNameSet(&target), TREL_S_NO_MEMORY);
    EXPECT_EQ(members(target), (std::vector<std::string>{"db\nA", "db\nB"}));
    target.RemoveAllMembers();
    withEmpty.RemoveAllMembers();
    EXPECT_EQ(source.CopyExpandedNameSet(&source), TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(source.CopyExpandedNameSet(nullptr), TREL_S_BAD_ARGUMENT);
    source.RemoveAllMembers();
}

TEST(InternalNameSet, WrappingAChainLeavesItIntact) {
    auto a = makeName("db\na");
    auto b = makeName("db\nb");
    a->SetNextMember(b.get());
    {
        // Destroying this set leaves the chain and its names as they were. The tests that add
        // copies to a set call RemoveAllMembers themselves.
        QIVTRELInternalNameSet wrapper(a.get());
        EXPECT_EQ(wrapper.GetCount(), 2u);
    }
    EXPECT_EQ(a->GetNextMember(), b.get());
    EXPECT_STREQ(b->text, "db\nb");
    // The locals are destroyed in reverse order, so without this the first name would be left
    // pointing at a deleted one.
    a->SetNextMember(nullptr);
}

}  // namespace

#include "support/fixtures.h"
#include "trel_gssenv/src/keyrecord.h"

namespace {

// The callers pass the new record to SetKeyRecord and do not delete it. The DER bytes read here
// end with this function, so the record cannot go on referring to them.
TRELKeyRecord* certificateRecord(const char* name) {
    std::vector<unsigned char> der = trel_fixtures::read(name);
    return new TRELKeyRecord(QIVASNCBuffer(der.data(), der.size()), false);
}

TEST(InternalNameKeyRecord, CopiesShareTheRecordAndTellCertificatesApart) {
    auto first = makeName("x\nxxx");
    TRELKeyRecord* signer = certificateRecord("signer.der");
    first->SetKeyRecord(signer);
    auto copy = std::make_unique<QIVTRELInternalName>();
    *copy = *first;
    // The pointers are compared, since the copy has to share the record and not duplicate it.
    EXPECT_EQ(copy->GetKeyRecord(), signer);
    first.reset();  // the copy keeps the record alive
    EXPECT_EQ(copy->GetKeyRecord()->certificateDER.length(), trel_fixtures::read("signer.der").size());

    // Two certificate names share their text; only the records differ.
    auto other = makeName("x\nxxx");
    other->SetKeyRecord(certificateRecord("decrypter.der"));
    EXPECT_FALSE(*copy == *other);
    QIVTRELInternalNameSet set;
    int index = 0;
    set.AddMember(copy.get(), index);
    set.AddMember(other.get(), index);
    // Matching by text alone would remove the signer's name, which was added first, and leave the
    // wrong recipient in the set.
    EXPECT_EQ(set.RemoveMember(other.get()), TREL_S_SUCCESS);
    ASSERT_EQ(set.GetCount(), 1u);
    EXPECT_EQ(set.GetMember(nullptr)->GetKeyRecord(), signer) << "the other recipient stays";
    set.RemoveAllMembers();
}

}  // namespace
