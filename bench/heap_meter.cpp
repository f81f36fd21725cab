/*
 * The allocation functions pass their requests to glibc's own allocator and hand the block they
 * get to counted(), which adds its chunk to a running total and raises the peak; free() and
 * realloc() take the old chunk off. aligned_alloc, posix_memalign, valloc and reallocarray go
 * through memalign or realloc here, so they must not count the block again. The counters are
 * relaxed atomics: they add up across threads but order no other memory.
 */
#include "heap_meter.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

// glibc's own allocator, under the names it exports beside the public ones.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

// A block with 24 usable bytes counts 32 where size_t has 8. Null counts 0, so realloc can call
// this on a null block.
std::size_t chunk(void* block) { return block == nullptr ? 0 : malloc_usable_size(block) + sizeof(std::size_t); }

void* counted(void* block) {
    if (block == nullptr) return nullptr;
    const std::size_t now = g_inUse.fetch_add(chunk(block), std::memory_order_relaxed) + chunk(block);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return block;
}

void uncount(void* block) {
    if (block != nullptr) g_inUse.fetch_sub(chunk(block), std::memory_order_relaxed);
}

}  // namespace

namespace trel_bench {

std::size_t heapInUse() { return g_inUse.load(std::memory_order_relaxed); }
std::size_t heapPeak() { return g_peak.load(std::memory_order_relaxed); }
void resetHeapPeak() { g_peak.store(g_inUse.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace trel_bench

extern "C" {

void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }

void free(void* block) {
    // The size is read from the block itself, so this must come before the block is freed.
    uncount(block);
    __libc_free(block);
}

void* realloc(void* block, std::size_t size) {
    // Taken before the call, since the old block may be gone after it.
    const std::size_t before = chunk(block);
    void* moved = __libc_realloc(block, size);
    // A null answer for a non-zero size leaves the block where it was; for
    // size 0 the block is gone.
    if (moved == nullptr && size != 0) return nullptr;
    // The old chunk comes off before the new one goes on: growing a lone block from 32 to 48 puts
    // the peak at 48, not 80.
    g_inUse.fetch_sub(before, std::memory_order_relaxed);
    return counted(moved);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
    // Dividing detects an overflowing product without computing it, and a zero size never becomes
    // the divisor. The block is left untouched on this path.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

void* memalign(std::size_t alignment, std::size_t size) { return counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with the number below it: 32 & 31 is 0, but 24 & 23 is 16, so
    // 24 is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t size) { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

}  // extern "C"
