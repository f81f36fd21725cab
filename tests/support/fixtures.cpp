/*
 * Turns fixture names into paths under one directory and reads those files whole as binary. The
 * directory is looked up afresh on every call.
 */
#include "support/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace trel_fixtures {

std::string dir() {
    const char* env = std::getenv("TREL_FIXTURE_DIR");
    // A variable that is set but empty counts as unset.
    if (env != nullptr && *env != '\0') return env;
#ifdef TREL_FIXTURE_DIR
    return TREL_FIXTURE_DIR;
#else
    throw std::runtime_error("TREL_FIXTURE_DIR is not set");
#endif
}

std::string path(const std::string& name) { return dir() + "/" + name; }

std::vector<unsigned char> read(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read fixture " + path(name));
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string longPassword() {
    std::string password;
    // The last character, i = 127, is 127 % 26 = 23, an 'x'.
    for (int i = 0; i < 128; ++i) password += static_cast<char>('a' + i % 26);
    return password;
}

}  // namespace trel_fixtures
