#include "quillpost/core/process_memory.hpp"

#include <malloc.h>

namespace quillpost::core {

namespace {
// Freed memory at the top of the heap is given back only beyond this much.
constexpr int kTrimThresholdBytes = 64 << 20;
// Blocks below this size come from the heap rather than a mapping of their own (the C library's largest allowed
// value on 64-bit systems), so they are reused instead of unmapped on every free.
constexpr int kMapThresholdBytes = 32 << 20;
}  // namespace

void keep_freed_memory_for_reuse() noexcept {
    // Each setting is a hint: the C library keeps its default where it refuses one, and the program works either way.
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes));
    static_cast<void>(::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes));
}

}  // namespace quillpost::core
