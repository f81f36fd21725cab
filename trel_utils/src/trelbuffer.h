// Texts in gss buffers: the copies the library hands out, and the text a
// caller's buffer holds.
#ifndef TREL_UTILS_TRELBUFFER_H
#define TREL_UTILS_TRELBUFFER_H

#include <cstddef>
#include <string>

#include "trel_idup.h"

// Fills `out` with a malloc'd copy of `n` bytes and a NUL after them; the
// length counts the NUL. TREL_S_SUCCESS, or TREL_S_NO_MEMORY with `out`
// untouched.
OM_uint32 trelGiveText(gss_buffer_t out, const void* bytes, std::size_t n);

// The buffer's bytes up to its first NUL, never past its length.
std::string trelBufferText(const gss_buffer_desc& buffer);

#endif
