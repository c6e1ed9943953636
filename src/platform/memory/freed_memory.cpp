#include "platform/memory/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under a sanitizer its own allocator serves every allocation: glibc's arenas are never
// set up, and trimming them from two threads at once sets them up racily (a crash).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define LUMIREL_GLIBC_MALLOC 1
#endif

namespace lumirel {

void keep_freed_memory_returnable() {
#if defined(LUMIREL_GLIBC_MALLOC)
  // Setting either threshold also ends glibc's adjusting of both. A decoded block at
  // 192 kHz (up to about 150 KiB) stays below the first; the second lets an arena's top
  // breathe by a block or two without being given back and faulted in again for every
  // block (at 128 KiB the playback chain took about 10 % more time).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void return_freed_memory() {
#if defined(LUMIREL_GLIBC_MALLOC)
  malloc_trim(0);
#endif
}

}  // namespace lumirel
