// test-labels: concurrency
// A file read whose medium does not answer (the tests' own file system holds it) must
// hold nothing but its own thread: not the lock of a stdio stream, on which flushing
// every stream (fflush(NULL), as the program's end does) would then wait for ever.
#include "audio/file_byte_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "support/held_files_mount.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

TEST(FileByteSource, AReadThatDoesNotReturnHoldsUpNoFlushOfTheProgramsStreams) {
  testing_support::TempDir dir;
  const auto source = dir.file("share");
  std::filesystem::create_directory(source);
  std::ofstream(source / "held.flac") << std::string(100000, 'x');
  std::ofstream(source / "free.flac") << std::string(100, 'y');
  // Held from byte 8192 to 65536: what a stdio stream reads on opening and seeking (a block
  // at the end and one at the start) passes, the read below waits.
  auto mount = testing_support::HeldFilesMount::start(
      source, {.hold = {}, .hold_after = {}, .slow_seconds = {}, .hold_ranges = {{"held.flac", {8192, 65536}}}});
  ASSERT_TRUE(mount);

  Result<std::unique_ptr<FileByteSource>> held = FileByteSource::open(mount->mountpoint() / "held.flac");
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ((*held)->byte_len(), 100000u) << "the length needs no read";
  auto reading = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> bytes(65536);
    return (*held)->read(bytes);
  });
  ASSERT_TRUE(mount->wait_held_reads(1));

  // Each check on a thread of its own, so that one that waits cannot hold up the test:
  // the release below lets everything go.
  auto flushed = std::async(std::launch::async, [] { return std::fflush(nullptr); });
  EXPECT_EQ(flushed.wait_for(10s), std::future_status::ready) << "the flush waited for the held read";
  auto other = std::async(std::launch::async, [&]() -> Result<std::size_t> {
    // Another file of the same medium opens and reads meanwhile.
    Result<std::unique_ptr<FileByteSource>> free = FileByteSource::open(mount->mountpoint() / "free.flac");
    if (!free.ok()) return fail(free.error());
    std::vector<std::uint8_t> bytes(1000);
    return (*free)->read(bytes);
  });
  const bool other_read = other.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(other_read) << "another file of the medium waited";

  mount->release();
  if (other_read) {
    Result<std::size_t> got = other.get();
    EXPECT_TRUE(got.ok() && *got == 100u) << (got.ok() ? std::to_string(*got) : got.error());
  }
  ASSERT_EQ(reading.wait_for(20s), std::future_status::ready);
  Result<std::size_t> read = reading.get();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, 65536u);
}

}  // namespace
}  // namespace lumirel
