// test-labels: concurrency
#include "stream/reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

namespace lumirel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes whose value tells their position in the stream, so a drop shows which ones went.
Bytes counting_bytes(std::size_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((first + i) * 131u >> 3);
  return out;
}

Bytes read_all_buffered(const StreamReader& reader) {
  Bytes out(stream_buffered_len(reader));
  std::size_t got = 0;
  while (got < out.size()) got += read_stream(reader, std::span(out).subspan(got));
  return out;
}

TEST(StreamBuffer, OverflowDropsExactlyTheOldestBytes) {
  constexpr std::size_t cap = kStreamBufferCapacity;
  struct Case {
    const char* name;
    std::vector<std::size_t> pushes;  // sizes, pushed in order as one counting stream
    std::size_t kept_from;             // position of the first byte that must remain
  } cases[] = {
      {"exactly full drops nothing", {cap - 1000, 1000}, 0},
      {"one more byte drops the single oldest", {cap - 1000, 1000, 1}, 1},
      {"a push of the whole capacity leaves only it", {12345, cap}, 12345},
      {"overflow across several pushes", {cap / 2, cap / 2, 3000, 7}, 3007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamReader reader = new_stream_reader();
    std::size_t total = 0;
    for (std::size_t n : c.pushes) {
      push_stream_bytes(reader, counting_bytes(total, n));
      total += n;
    }
    ASSERT_EQ(stream_buffered_len(reader), total - c.kept_from);
    EXPECT_EQ(read_all_buffered(reader), counting_bytes(c.kept_from, total - c.kept_from));
  }
}

TEST(StreamBuffer, RingMatchesAQueueThroughRandomPushesAndReads) {
  // A tiny ring wraps on almost every step; a plain queue with the same drop rule is the model.
  constexpr std::size_t cap = 7;
  std::mt19937 rng(7);
  StreamReader reader = new_stream_reader(system_clock(), cap);
  std::deque<std::uint8_t> model;
  std::size_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 2) {
      const std::size_t n = rng() % 12;  // sometimes larger than the whole ring
      Bytes chunk = counting_bytes(next, n);
      next += n;
      push_stream_bytes(reader, chunk);
      model.insert(model.end(), chunk.begin(), chunk.end());
      while (model.size() > cap) model.pop_front();
    } else if (!model.empty()) {
      Bytes dst(rng() % 10 + 1);
      const std::size_t got = read_stream(reader, dst);
      ASSERT_EQ(got, std::min(dst.size(), model.size()));
      for (std::size_t i = 0; i < got; ++i) {
        ASSERT_EQ(dst[i], model.front()) << "step " << step;
        model.pop_front();
      }
    }
    ASSERT_EQ(stream_buffered_len(reader), model.size());
  }
}

TEST(StreamReader, ReadyAtTwoHundredFiftySixKibibytes) {
  StreamReader reader = new_stream_reader();
  push_stream_bytes(reader, Bytes(262'143));
  EXPECT_FALSE(is_stream_ready(reader));
  push_stream_bytes(reader, Bytes(1));
  EXPECT_TRUE(is_stream_ready(reader));
}

TEST(StreamReader, ReadReturnsWhatIsThereAndDrainsAfterFinish) {
  StreamReader reader = new_stream_reader();
  StreamReader other = reader;  // copies share one buffer
  push_stream_bytes(other, counting_bytes(0, 5));

  Bytes empty_dst;
  EXPECT_EQ(read_stream(reader, empty_dst), 0u);  // a byte is there: no wait
  EXPECT_EQ(stream_buffered_len(reader), 5u);

  Bytes dst(64, 0xEE);
  ASSERT_EQ(read_stream(reader, dst), 5u);  // never waits to fill the destination
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 5), counting_bytes(0, 5));
  EXPECT_EQ(dst[5], 0xEE);

  push_stream_bytes(reader, counting_bytes(5, 3));
  finish_stream_buffer(reader);
  push_stream_bytes(reader, counting_bytes(8, 2));  // still appended after the finish
  Bytes two(2);
  ASSERT_EQ(read_stream(reader, two), 2u);
  EXPECT_EQ(two, counting_bytes(5, 2));
  ASSERT_EQ(read_stream(reader, dst), 3u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 3), (Bytes{counting_bytes(7, 3)}));
  EXPECT_EQ(read_stream(reader, dst), 0u);
  EXPECT_EQ(read_stream(reader, dst), 0u);
  EXPECT_EQ(read_stream(reader, empty_dst), 0u);
}

TEST(StreamReader, ReadOnEmptyBufferWaitsForAPushOrAFinish) {
  for (bool by_finish : {false, true}) {
    SCOPED_TRACE(by_finish ? "released by finish" : "released by push");
    ManualClock clock;
    StreamReader reader = new_stream_reader(clock);
    std::atomic<std::size_t> got{999};
    Bytes dst(4);
    auto t = spawn_thread("Reader", [&] { got.store(read_stream(reader, dst)); });
    ASSERT_TRUE(t.ok());
    // The reader is polling once it has slept at least once.
    while (clock.sleep_calls() < 3) std::this_thread::yield();
    EXPECT_EQ(got.load(), 999u);
    if (by_finish) {
      finish_stream_buffer(reader);
    } else {
      push_stream_bytes(reader, counting_bytes(0, 6));
    }
    ASSERT_TRUE(t->join_for(std::chrono::seconds(30)));
    if (by_finish) {
      EXPECT_EQ(got.load(), 0u);
    } else {
      EXPECT_EQ(got.load(), 4u);
      EXPECT_EQ(dst, counting_bytes(0, 4));
      EXPECT_EQ(stream_buffered_len(reader), 2u);
    }
    // Every pause of the wait is one 10 ms poll.
    EXPECT_EQ(clock.total_slept(), clock.sleep_calls() * Clock::duration(kStreamReadPollInterval));
  }
}

TEST(StreamByteSource, CannotSeekAndHasNoLength) {
  StreamReader reader = new_stream_reader();
  push_stream_bytes(reader, counting_bytes(0, 10));
  StreamByteSource source(reader);
  EXPECT_FALSE(source.is_seekable());
  EXPECT_FALSE(source.byte_len().has_value());
  for (auto [from, offset] : {std::pair{SeekFrom::start, 0}, {SeekFrom::current, 0}, {SeekFrom::start, 4},
                              {SeekFrom::end, 0}}) {
    auto r = source.seek(from, offset);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Seeking not supported for live streams");
  }
  auto direct = seek_stream(reader, 0);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error(), "Seeking not supported for live streams");
  EXPECT_EQ(stream_buffered_len(reader), 10u);
  Bytes dst(10);
  auto r = source.read(dst);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 10u);
  EXPECT_EQ(dst, counting_bytes(0, 10));
}

TEST(StreamReader, ConcurrentProducerAndConsumerKeepEveryByteInOrder) {
  constexpr std::size_t total = 6 * 1024 * 1024;  // well under the capacity: nothing may drop
  const Bytes stream = counting_bytes(0, total);
  StreamReader reader = new_stream_reader();

  auto producer = spawn_thread("Producer", [&, reader] {
    std::mt19937 rng(1);
    std::size_t sent = 0;
    while (sent < total) {
      const std::size_t n = std::min<std::size_t>(rng() % 16384 + 1, total - sent);
      push_stream_bytes(reader, std::span(stream).subspan(sent, n));
      sent += n;
      if (rng() % 8 == 0) std::this_thread::yield();
    }
    finish_stream_buffer(reader);
  });
  ASSERT_TRUE(producer.ok());

  Bytes received;
  received.reserve(total);
  std::mt19937 rng(2);
  Bytes dst(20000);
  for (;;) {
    const std::size_t n = read_stream(reader, std::span(dst).first(rng() % dst.size() + 1));
    if (n == 0) break;
    received.insert(received.end(), dst.begin(), dst.begin() + n);
  }
  ASSERT_TRUE(producer->join_for(std::chrono::seconds(60)));
  ASSERT_EQ(received.size(), total);
  EXPECT_TRUE(received == stream);
}

}  // namespace
}  // namespace lumirel
