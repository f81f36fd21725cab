/*
 * Texts go out as malloc'd copies whose length counts a closing NUL, and come back as strings that
 * stop before it.
 */
#include "trel_utils/src/trelbuffer.h"

#include <cstdlib>
#include <cstring>

#include "trel_status.h"

OM_uint32 trelGiveText(gss_buffer_t out, const void* bytes, std::size_t n) {
    char* value = static_cast<char*>(std::malloc(n + 1));
    if (value == nullptr) return TREL_S_NO_MEMORY;
    // With `n` 0, `bytes` may be null and the result is "" with length 1.
    if (n != 0) std::memcpy(value, bytes, n);
    value[n] = '\0';
    out->value = value;
    out->length = n + 1;
    return TREL_S_SUCCESS;
}

std::string trelBufferText(const gss_buffer_desc& buffer) {
    const char* value = static_cast<const char*>(buffer.value);
    return std::string(value, strnlen(value, buffer.length));
}
