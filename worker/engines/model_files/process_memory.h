// The memory a model may take, and the return of freed memory to the system.
#pragma once

#include <cstdint>
#include <optional>

namespace nuvaro::worker::model_files {

// The bytes the system can give this process now without swapping: the
// kernel's estimate of available memory, or the physical memory when there
// is no estimate.
std::uint64_t availableMemoryBytes();

// The memory this process holds in physical pages now, when it can be read.
std::optional<std::uint64_t> residentMemoryBytes();

// Hands the heap's free pages back to the system. The runtimes free a model
// as many large blocks; the allocator keeps them for reuse otherwise, so the
// worker would stay at its largest model's size after a model is replaced or
// fails to load.
void returnFreedMemory();

}  // namespace nuvaro::worker::model_files
