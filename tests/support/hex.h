// Bytes from hex text, for the tests' literal encodings.
#ifndef TREL_TESTS_SUPPORT_HEX_H
#define TREL_TESTS_SUPPORT_HEX_H

#include <string>
#include <vector>

namespace trel_test {

// "30 03 02 01 05", "3003020105" or the digits broken over lines: white
// space anywhere is skipped. Throws std::invalid_argument on any other
// character that is not a hex digit and on an odd number of digits, so that
// a mistyped literal fails its test instead of parsing into other bytes.
std::vector<unsigned char> hex(const std::string& text);

}  // namespace trel_test

#endif
