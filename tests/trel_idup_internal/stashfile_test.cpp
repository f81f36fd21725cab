#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "support/child.h"
#include "support/tempdir.h"
#include "trel_idup/src/stashfile.h"
#include "trel_status.h"

namespace {

using trel_test::inChild;

// An extension of three characters is replaced, while the eight of "keystore" are kept and .sth is
// appended. A dot in a directory part starts no extension: /keys.d/db becomes /keys.d/db.sth.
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
    // 395 + 4 = 399 characters from the accepted call; the refused one after it left the name as
    // it was.
    EXPECT_EQ(out.size(), 399u);
}

// Gives the raw bytes, and an empty string for a file that cannot be opened.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class StashDir : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a following read.
    void writeRaw(const std::string& bytes) { std::ofstream(stash_, std::ios::binary) << bytes; }
    std::string readBack() {
        QIVBuffer password;
        if (trelReadStashFile(db_.c_str(), password).status != TREL_S_SUCCESS) return "(unreadable)";
        return std::string(reinterpret_cast<const char*>(password.getValue()), password.getLength());
    }
    // The names in the directory: a temporary file left behind shows here.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename());
        return names;
    }
    // Declaration order matters: dir_ is built from scratch_, and db_ and stash_ from dir_.
    const trel_test::TempDir scratch_{"trel_stash"};
    const std::string dir_ = scratch_.path();
    const std::string db_ = dir_ + "/keys.kdb";
    const std::string stash_ = dir_ + "/keys.sth";
};

TEST_F(StashDir, WrittenPasswordReadsBackWithMode0600) {
    ASSERT_EQ(trelWriteStashFile(db_.c_str(), "s3cret", 6).status, TREL_S_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/keys.sth").c_str(), &st), 0);
    // The record has one size whatever the password: 6 characters still give 129 bytes.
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
    // One byte short. A 0xA5 byte unmasks to NUL, so this record has terminators and is refused
    // for its length alone.
    writeRaw(std::string(128, '\xA5'));
    EXPECT_STREQ(trelReadStashFile(db_.c_str(), password).message, "The password file was empty.");
    writeRaw(std::string(129, '\x00'));  // unmasks to 129 bytes without a NUL
    EXPECT_EQ(trelReadStashFile(db_.c_str(), password).status, TREL_S_BAD_ARGUMENT);
    writeRaw(std::string(129, '\xA5') + "tail");  // empty password, bytes after 129 ignored
    EXPECT_EQ(trelReadStashFile(db_.c_str(), password).status, TREL_S_SUCCESS);
    EXPECT_EQ(password.getLength(), 0u);
    // 129 characters and a NUL need 130 bytes, one more than the record holds.
    EXPECT_EQ(trelWriteStashFile(db_.c_str(), std::string(129, 'p').c_str(), 129).status, TREL_S_BAD_ARGUMENT);
}

TEST_F(StashDir, AnythingButARegularFileIsRefusedWithoutWaitingForIt) {
    const struct {
        const char* what;
        std::function<int()> make;
    } cases[] = {
        // Opening a FIFO for reading waits for a writer.
        {"FIFO", [&] { return mkfifo(stash_.c_str(), 0600); }},
        {"directory", [&] { return mkdir(stash_.c_str(), 0700); }},
        {"symbolic link to a device", [&] { return symlink("/dev/null", stash_.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0);
        EXPECT_EQ(inChild([&] {
                      QIVBuffer password;
                      TRELStashResult result = trelReadStashFile(db_.c_str(), password);
                      if (result.status != TREL_S_BAD_ARGUMENT) return 1;
                      return std::string(result.message) == "The password stash file is not a regular file." ? 0 : 2;
                  }),
                  0);
        std::filesystem::remove(stash_);
    }
}

TEST_F(StashDir, AHardLinkedStashIsReplacedWhileTheOtherNameKeepsItsFile) {
    const std::string other = dir_ + "/other";
    std::ofstream(other, std::ios::binary) << "not a stash";
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    ASSERT_EQ(link(other.c_str(), stash_.c_str()), 0);

    ASSERT_EQ(trelWriteStashFile(db_.c_str(), "s3cret", 6).status, TREL_S_SUCCESS);
    EXPECT_EQ(readFile(other), "not a stash");
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The count was 2 after link; 1 shows that the stash name now belongs to a new file and the
    // old one was not written through.
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(stat(stash_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(readBack(), "s3cret");
    EXPECT_EQ(entries(), (std::set<std::string>{"keys.sth", "other"}));
}

TEST_F(StashDir, ANameTakenByAnythingButARegularFileIsLeftAsItIs) {
    const std::string target = dir_ + "/target";
    std::ofstream(target, std::ios::binary) << "target";
    struct Case {
        const char* what;
        std::function<int()> make;
        mode_t type;
    };
    const Case cases[] = {
        {"directory", [&] { return mkdir(stash_.c_str(), 0700); }, S_IFDIR},
        {"symbolic link to a file", [&] { return symlink(target.c_str(), stash_.c_str()); }, S_IFLNK},
        {"dangling symbolic link", [&] { return symlink("nowhere", stash_.c_str()); }, S_IFLNK},
        // Opening a FIFO for writing blocks until a reader comes.
        {"FIFO", [&] { return mkfifo(stash_.c_str(), 0600); }, S_IFIFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0);
        // A write that opened the FIFO would block here until the alarm, giving -1 instead of the
        // status.
        EXPECT_EQ(inChild([&] { return static_cast<int>(trelWriteStashFile(db_.c_str(), "s3cret", 6).status); }),
                  static_cast<int>(TREL_S_BAD_ARGUMENT));
        struct stat st;
        // lstat looks at the name itself; stat would follow the symbolic links and report the
        // target, or fail for the dangling one.
        ASSERT_EQ(lstat(stash_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_EQ(readFile(target), "target");
        EXPECT_EQ(entries(), (std::set<std::string>{"keys.sth", "target"}));
        std::filesystem::remove(stash_);
    }
}

TEST_F(StashDir, AFailedWriteLeavesTheOldStash) {
    ASSERT_EQ(trelWriteStashFile(db_.c_str(), "old-password", 12).status, TREL_S_SUCCESS);
    // A file-size limit below one record makes the write fail for root too.
    const int child = inChild([&] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default; ignored, it lets
        // the write fail with an error. The limit and the signal setting stay in the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        // Codes 100 to 102 tell which step went wrong; 0 means the write was refused with the
        // expected message.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        TRELStashResult result = trelWriteStashFile(db_.c_str(), "new-password", 12);
        if (result.status != TREL_S_BAD_ARGUMENT) return 101;
        return std::string(result.message) == "Password stash file could not be written." ? 0 : 102;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(readFile(stash_).size(), TREL_STASH_RECORD_SIZE);
    EXPECT_EQ(readBack(), "old-password");
    EXPECT_EQ(entries(), std::set<std::string>{"keys.sth"});
}

}  // namespace
