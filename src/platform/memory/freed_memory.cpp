#include "platform/memory/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumirel {

void return_freed_memory() {
  // Under a sanitizer its own allocator serves every allocation: glibc's arenas were never
  // set up, and trimming them from two threads at once sets them up racily (a crash).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

}  // namespace lumirel
