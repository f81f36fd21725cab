#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/tempdir.h"
#include "trel_idup/src/stashfile.h"
#include "trel_status.h"

namespace {

TEST(StashFile, NameReplacesAShortExtensionOrAppends) {
    const struct { std::string db, stash; } cases[] = {
        {"keys.kdb", "keys.sth"},   {"keys", "keys.sth"},
        {"a.b", "a.sth"},           {"my.keystore", "my.keystore.sth"},
        {".kdb", ".sth"},           {"/keys/ca.kdb", "/keys/ca.sth"},
        {"/keys/db", "/keys/db.sth"}, {"/keys.d/db", "/keys.d/db.sth"},
        {"/a.b/c", "/a.b/c.sth"},   {"x", "x.sth"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(trelStashFileName(c.db.c_str(), out).status, TREL_S_SUCCESS) << c.db;
        EXPECT_EQ(out, c.stash) << c.db;
    }
    std::string out = "untouched";
    EXPECT_EQ(trelStashFileName("", out).status, TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(trelStashFileName(nullptr, out).status, TREL_S_BAD_ARGUMENT);
    // 395 characters + ".sth" + NUL is 400 bytes and fits; one more does not.
    EXPECT_EQ(trelStashFileName(std::string(395, 'k').c_str(), out).status, TREL_S_SUCCESS);
    EXPECT_EQ(trelStashFileName(std::string(396, 'k').c_str(), out).status, TREL_S_BAD_ARGUMENT);
    EXPECT_EQ(out.size(), 399u);
}

class StashDir : public ::testing::Test {
protected:
    void writeRaw(const std::string& bytes) { std::ofstream(dir_ + "/keys.sth", std::ios::binary) << bytes; }
    const trel_test::TempDir scratch_{"trel_stash"};
    const std::string dir_ = scratch_.path();
    const std::string db_ = dir_ + "/keys.kdb";
};

TEST_F(StashDir, WrittenPasswordReadsBackWithMode0600) {
    ASSERT_EQ(trelWriteStashFile(db_.c_str(), "s3cret", 6).status, TREL_S_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/keys.sth").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 129);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QIVBuffer password;
    ASSERT_EQ(trelReadStashFile(db_.c_str(), password).status, TREL_S_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.getValue()), password.getLength()), "s3cret");
    EXPECT_TRUE(password.isSecure());
}

TEST_F(StashDir, ShortMissingAndUnterminatedRecordsAreRefused) {
    QIVBuffer password;
    EXPECT_STREQ(trelReadStashFile(db_.c_str(), password).message, "Password stash file could not be opened.");
    writeRaw(std::string(128, '\xA5'));
    EXPECT_STREQ(trelReadStashFile(db_.c_str(), password).message, "The password file was empty.");
    writeRaw(std::string(129, '\x00'));  // unmasks to 129 bytes without a NUL
    EXPECT_EQ(trelReadStashFile(db_.c_str(), password).status, TREL_S_BAD_ARGUMENT);
    writeRaw(std::string(129, '\xA5') + "tail");  // empty password, bytes after 129 ignored
    EXPECT_EQ(trelReadStashFile(db_.c_str(), password).status, TREL_S_SUCCESS);
    EXPECT_EQ(password.getLength(), 0u);
    EXPECT_EQ(trelWriteStashFile(db_.c_str(), std::string(129, 'p').c_str(), 129).status, TREL_S_BAD_ARGUMENT);
}

}  // namespace
