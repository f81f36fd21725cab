// Where the generated test PKI and key databases are, and the passwords of
// the databases (tests/fixtures/README.md lists every file).
#ifndef TREL_TESTS_SUPPORT_FIXTURES_H
#define TREL_TESTS_SUPPORT_FIXTURES_H

#include <string>
#include <vector>

namespace trel_fixtures {

// $TREL_FIXTURE_DIR when set, else the build tree's fixture directory.
std::string dir();
// dir() + "/" + name.
std::string path(const std::string& name);
// The whole file; throws std::runtime_error when it cannot be read.
std::vector<unsigned char> read(const std::string& name);

constexpr const char kMainPassword[] = "main-pass";
constexpr const char kOddPassword[] = "odd-pass";
constexpr const char kKeyUsagePassword[] = "ku-pass";
constexpr const char kEmptyPassword[] = "empty-pass";
constexpr const char kInteropPassword[] = "interop-pass";
constexpr const char kLegacyPassword[] = "legacy-pass";
constexpr const char kNoMacPassword[] = "nomac-pass";
// long.kdb's password: 128 characters, "abc...z" repeated.
std::string longPassword();

}  // namespace trel_fixtures

#endif
