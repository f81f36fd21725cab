/*
 * Pairs hex digits into bytes in one pass; `high` keeps the first digit of a pair until the second
 * arrives, and -1 means none is waiting.
 */
#include "support/hex.h"

#include <cctype>
#include <stdexcept>

namespace trel_test {

std::vector<unsigned char> hex(const std::string& text) {
    std::vector<unsigned char> out;
    int high = -1;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isspace(u)) continue;
        if (!std::isxdigit(u)) throw std::invalid_argument("not a hex digit in \"" + text + "\"");
        const int value = std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
        if (high < 0) {
            high = value;
        } else {
            // "3" then "0" gives 3 * 16 + 0 = 48, the byte 0x30.
            out.push_back(static_cast<unsigned char>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in \"" + text + "\"");
    return out;
}

}  // namespace trel_test
