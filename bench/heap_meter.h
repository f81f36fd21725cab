// The heap this process holds, counted by replacing malloc and its kin in
// the program that links this file: every allocation of the library, of
// OpenSSL and of the C++ runtime goes through the replacements. A block
// counts its allocator chunk (its usable size and the allocator's header),
// so that many small blocks weigh what they cost.
#ifndef TREL_BENCH_HEAP_METER_H
#define TREL_BENCH_HEAP_METER_H

#include <cstddef>

namespace trel_bench {

// The bytes held now.
std::size_t heapInUse();
// The most held since the last resetHeapPeak().
std::size_t heapPeak();
// Starts a new high-water mark at what is held now.
void resetHeapPeak();

}  // namespace trel_bench

#endif
