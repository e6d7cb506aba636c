#include "support/memory.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "support/runtime.hpp"

namespace support::memory {

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void release_free_memory_soon(std::function<void()> then) {
  try {
    runtime::blocking_pool().submit([then = std::move(then)] {
      release_free_memory();
      if (then) then();
    });
  } catch (...) {
    // No thread for it now: the memory goes back with the next call.
  }
}

std::optional<std::size_t> heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  // Small blocks live in the arenas, large ones in mappings of their own.
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

}  // namespace support::memory
