// A scratch directory for one test or one test process, removed with
// everything in it when the object goes.
#ifndef TREL_TESTS_SUPPORT_TEMPDIR_H
#define TREL_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace trel_test {

class TempDir {
public:
    // Makes a new directory "<temp>/<stem>_XXXXXX" (the system's temporary
    // directory, $TMPDIR when set). Throws std::runtime_error.
    explicit TempDir(const char* stem);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace trel_test

#endif
