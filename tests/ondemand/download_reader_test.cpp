// test-labels: concurrency
#include "ondemand/download_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumirel {
namespace {

using namespace std::chrono_literals;

// Wires one DownloadReader to a shared buffer, a done flag, a playback control and a manual clock.
// A test plays the downloading side by appending to data and storing true into done.
struct Fixture {
  std::shared_ptr<DownloadBuffer> data = std::make_shared<DownloadBuffer>();
  std::shared_ptr<DownloadDone> done = std::make_shared<DownloadDone>(false);
  std::shared_ptr<PlaybackControl> control = std::make_shared<PlaybackControl>();
  ManualClock clock;
  // Declared after the members it takes, since members are initialized in declaration order.
  DownloadReader reader{data, done, control, clock};

  void append(std::string_view text) {
    data->append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // Reads up to n bytes from the reader's position into a string cut to the count read; a failure
  // keeps its text.
  Result<std::string> read(std::size_t n) {
    std::string out(n, '\0');
    Result<std::size_t> got = reader.read({reinterpret_cast<std::uint8_t*>(out.data()), n});
    if (!got.ok()) return fail(got.error());
    out.resize(*got);
    return out;
  }
};

// The buffer keeps its bytes in blocks: pieces of any size, appended across the blocks'
// edges, read back whole from any position and in reads of any size.
TEST(DownloadBuffer, ReadsBackEveryByteAcrossItsBlocks) {
  constexpr std::size_t kBlock = DownloadBuffer::kBlockBytes;
  // Two and a half blocks plus 7 bytes, so the data ends inside a third block. Each byte is
  // computed from its index, so any slice can be checked against track.
  std::vector<std::uint8_t> track(2 * kBlock + kBlock / 2 + 7);
  for (std::size_t i = 0; i < track.size(); ++i) track[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  DownloadBuffer data;
  // The first two pieces end exactly on the first block edge, and the third fills the second block
  // whole. The rest continue inside the third block.
  const std::size_t pieces[] = {1, kBlock - 1, kBlock, 3, 16384};  // then the rest
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    data.append({track.data() + at, n});
    at += n;
    EXPECT_EQ(data.size(), at);
  }
  data.append({track.data() + at, track.size() - at});
  ASSERT_EQ(data.size(), track.size());

  // Positions are the start, 2 bytes before the first edge, the edge itself and 1 byte into the
  // third block. A read gets min(want, size - pos) bytes, so asking track.size() at kBlock gets
  // size - kBlock.
  for (std::uint64_t pos : {std::uint64_t{0}, std::uint64_t{kBlock - 2}, std::uint64_t{kBlock}, std::uint64_t{2 * kBlock + 1}}) {
    for (std::size_t want : {std::size_t{1}, std::size_t{65536}, kBlock + 5, track.size()}) {
      SCOPED_TRACE(std::to_string(pos) + " + " + std::to_string(want));
      std::vector<std::uint8_t> out(want);
      const std::size_t got = data.copy_from(pos, out);
      ASSERT_EQ(got, std::min<std::uint64_t>(want, track.size() - pos));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                             track.begin() + static_cast<std::ptrdiff_t>(pos)));
    }
  }
  std::vector<std::uint8_t> past(8);
  // A copy that starts exactly at the end returns 0.
  EXPECT_EQ(data.copy_from(track.size(), past), 0u);
}

// Over the 5 bytes "abcde", end means the bytes arrived so far, and a result below 0 clamps to 0.
// A position past the bytes is kept, and 3 + INT64_MAX saturates at INT64_MAX.
TEST(DownloadReader, SeeksClampAtZeroAndAcceptPositionsPastTheBytes) {
  struct Case {
    const char* name;
    std::uint64_t from_pos;
    SeekFrom from;
    std::int64_t offset;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"end by -10 with 5 bytes", 3, SeekFrom::end, -10, 0},
      {"end by -2", 0, SeekFrom::end, -2, 3},
      {"end by +7", 0, SeekFrom::end, 7, 12},
      {"current by -1 at 0", 0, SeekFrom::current, -1, 0},
      {"current by -1 at 3", 3, SeekFrom::current, -1, 2},
      {"current far past the end", 3, SeekFrom::current, 1000, 1003},
      {"start beyond the bytes", 0, SeekFrom::start, 1 << 20, 1 << 20},
      {"current by the most", 3, SeekFrom::current, INT64_MAX, static_cast<std::uint64_t>(INT64_MAX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.append("abcde");
    // Sets the starting position with a start seek, which must report that position back.
    ASSERT_EQ(f.reader.seek(SeekFrom::start, static_cast<std::int64_t>(c.from_pos)).value(), c.from_pos);
    Result<std::uint64_t> pos = f.reader.seek(c.from, c.offset);
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, c.expected);
  }
}

// byte_len stays unknown until done is set, and a read returns no more than has arrived. Reads at
// or past the end of a finished download return empty.
TEST(DownloadReader, ReadsWhatArrivedAndKnowsTheLengthOnlyOnceDone) {
  Fixture f;
  f.append("abcdef");
  EXPECT_FALSE(f.reader.byte_len().has_value());
  EXPECT_EQ(f.read(4).value(), "abcd");
  EXPECT_EQ(f.read(4).value(), "ef");  // never more than arrived
  f.append("gh");
  f.done->store(true);
  EXPECT_EQ(f.reader.byte_len(), 8u);
  EXPECT_EQ(f.read(4).value(), "gh");
  EXPECT_EQ(f.read(4).value(), "");  // the end of the data
  ASSERT_TRUE(f.reader.seek(SeekFrom::start, 100).ok());
  EXPECT_EQ(f.read(4).value(), "") << "a position the finished download never reached reads as its end";
  EXPECT_EQ(f.clock.sleep_calls(), 0) << "no read that found bytes waited";
}

// A read at 5 with 3 bytes waits. "__xyz" fills positions 3 and 4, so xyz lands at 5; done ends
// the read empty, and finish fails it with "Stopped".
TEST(DownloadReader, AReadPastTheBytesWaitsUntilTheyArriveTheEndOrTheStop) {
  enum class Then { bytes, done, stop };
  struct Case {
    const char* name;
    Then then;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"bytes arrive", Then::bytes, std::string("xyz")},
      {"the download ends short of the position", Then::done, std::string("")},
      {"the playback is stopped", Then::stop, fail("Stopped")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.append("abc");
    ASSERT_TRUE(f.reader.seek(SeekFrom::start, 5).ok());
    auto result = std::async(std::launch::async, [&] { return f.read(8); });
    // The reader has looked and gone back to sleep at least once before the change.
    while (f.clock.sleep_calls() < 3) std::this_thread::yield();
    // The read must still be waiting when the change is made.
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    switch (c.then) {
      case Then::bytes: f.append("__xyz"); break;
      case Then::done: f.done->store(true); break;
      case Then::stop: f.control->finish(); break;
    }
    Result<std::string> got = result.get();
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(got.value(), c.expected.value());
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
    // Each wait is one 10 ms sleep on the fixture's clock.
    EXPECT_EQ(f.clock.total_slept(), f.clock.sleep_calls() * Clock::duration(10ms)) << "waits in 10 ms steps";
  }
}

}  // namespace
}  // namespace lumirel
