#pragma once
// The allocator's free memory. Worker threads allocate from arenas of their own, and an
// arena keeps the pages of what was freed in it for the process's life: after a heavy
// job the process would stay at its peak. Giving them back is the allocator's business,
// so it sits behind these calls (glibc on Linux; another C library gets its own).

#include <cstddef>
#include <functional>
#include <optional>

namespace support::memory {

// Hands the free pages of every arena back to the system. Takes a few milliseconds per
// hundred MiB held; call it where a heavy job has just ended, off the main thread.
void release_free_memory();

// Runs release_free_memory on the blocking pool, then `then` when given, and returns at
// once.
void release_free_memory_soon(std::function<void()> then = {});

// Bytes the program holds in allocated blocks, when the allocator can tell.
std::optional<std::size_t> heap_in_use();

}  // namespace support::memory
