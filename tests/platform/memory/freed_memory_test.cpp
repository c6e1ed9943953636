#include "platform/memory/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumirel {
namespace {

// A large block freed once must not make the allocator serve the next large blocks from
// an arena, whose top it would then keep resident: they stay mapped apart, and go back
// whole when freed.
TEST(FreedMemory, LargeBlocksStayMappedApartAfterALargerOneWasFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "glibc's allocator only";
#else
  keep_freed_memory_returnable();
  constexpr std::size_t kMiB = 1 << 20;
  void* volatile larger = std::malloc(8 * kMiB);  // volatile: the pair is not optimised away
  ASSERT_NE(larger, nullptr);
  std::memset(larger, 1, 8 * kMiB);
  std::free(larger);  // by itself glibc now takes blocks below 8 MiB from the arena

  for (std::size_t size : {1 * kMiB, 4 * kMiB}) {
    SCOPED_TRACE(size);
    const std::size_t mapped_before = mallinfo2().hblkhd;
    void* volatile block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mallinfo2().hblkhd, mapped_before + size);
    std::free(block);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "freed, the block's pages are gone";
  }
  return_freed_memory();
#endif
}

}  // namespace
}  // namespace lumirel
