#pragma once

namespace quillpost::core {

// Keeps the memory a view frees for the next call instead of handing it back to the system at once. A month of
// occurrences, a message page or a search builds and frees some megabytes per call; with the C library's defaults
// every call faults those pages in again, which costs more than the work itself on a virtual machine. Called once
// at the start of a process, before its threads start; later calls change nothing further.
void keep_freed_memory_for_reuse() noexcept;

}  // namespace quillpost::core
