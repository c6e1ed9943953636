#include "stream/stream_decode_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/log.h"
#include "support/audio_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

StreamStop unset_stop() {
  return StreamStop(std::make_shared<std::atomic<bool>>(false), std::make_shared<LiveStreamControl>());
}

struct Decoded {
  Result<void> result = ok();
  std::vector<AudioChunk> chunks;
  std::uint64_t frames() const {
    std::uint64_t n = 0;
    for (const auto& c : chunks) n += c.samples.size() / 2;
    return n;
  }
};

// The whole stream in the ring, finished; the decode thread run to its end with a queue
// large enough that it never waits.
Decoded decode_all(const std::vector<std::uint8_t>& bytes, std::uint32_t output_rate, const StreamStop& stop) {
  ManualClock clock;
  StreamReader reader = new_stream_reader(clock, 8 << 20);
  push_stream_bytes(reader, bytes);
  finish_stream_buffer(reader);
  auto [sender, receiver] = make_output_queue(100000);
  Decoded d;
  d.result = decode_stream(std::move(sender), reader, stop, output_rate, clock);
  for (;;) {
    Received r = receiver.receive(0ms);
    if (r.status != ReceiveStatus::block) break;
    d.chunks.push_back(std::move(r.chunk));
  }
  return d;
}

TEST(DecodeStream, EveryChannelLayoutLeavesAsStereoBlocksAtTheOutputRate) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t output_rate;
    std::string decoding_line;
    bool resampler_line;
  };
  const Case cases[] = {
      {"stereo passthrough", 2, 48000, "[Stream] Decoding: 48000Hz, 2 ch → output 48000Hz (passthrough)", false},
      {"mono doubled, resampled", 1, 96000, "[Stream] Decoding: 48000Hz, 1 ch → output 96000Hz (resampling)", true},
      {"5.1 folded to stereo", 6, 48000, "[Stream] Decoding: 48000Hz, 6 ch → output 48000Hz (passthrough)", false},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / (std::string("s") + std::to_string(c.channels) + ".ogg");
    ASSERT_TRUE(testing_support::generate_audio(path, "0.4*sin(2*PI*440*t)", 2.0, 48000, c.channels,
                                                "-c:a libvorbis -q:a 5"));
    log::ScopedCapture capture;
    Decoded d = decode_all(read_file(path), c.output_rate, unset_stop());
    ASSERT_TRUE(d.result.ok()) << d.result.error();
    ASSERT_FALSE(d.chunks.empty());
    for (const auto& chunk : d.chunks) {
      ASSERT_EQ(chunk.channels, 2);
      ASSERT_EQ(chunk.samples.size() % 2, 0u);
    }
    // Two seconds at the output rate, less at most the resampler's unflushed last block.
    const double expected = 2.0 * c.output_rate;
    EXPECT_LE(d.frames(), expected + 64);
    EXPECT_GE(d.frames(), expected - 2 * 1024 * (c.output_rate / 48000.0) - 64);
    // Every layout keeps the tone in both channels; the mono one identically.
    const auto& mid = d.chunks[d.chunks.size() / 2].samples;
    std::int64_t left = 0, right = 0;
    for (std::size_t i = 0; i < mid.size(); i += 2) {
      left = std::max<std::int64_t>(left, std::abs(static_cast<std::int64_t>(mid[i])));
      right = std::max<std::int64_t>(right, std::abs(static_cast<std::int64_t>(mid[i + 1])));
      if (c.channels == 1) {
        ASSERT_EQ(mid[i], mid[i + 1]);
      }
    }
    EXPECT_GT(left, 1 << 28);
    EXPECT_GT(right, 1 << 28);

    std::vector<std::string> expected_lines = {c.decoding_line};
    if (c.resampler_line) expected_lines.push_back("[Stream] Sinc resampler: 48000→96000 Hz (ratio 2.0000)");
    expected_lines.push_back("[Stream] Decoder thread stopped");
    std::vector<std::string> stream_lines;
    for (const auto& line : capture.out_lines())
      if (line.starts_with("[Stream]")) stream_lines.push_back(line);
    EXPECT_EQ(stream_lines, expected_lines);
  }
}

// A station whose source changes may start a new link of the Ogg stream with another
// rate and layout. Each is brought to the stream's first: before, a 48 kHz mono link
// after a 44.1 kHz stereo one played 1.5 semitones flat and too short.
TEST(DecodeStream, ALinkOfAnotherRateOrLayoutKeepsItsLengthAndPitch) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "chain.ogg";
  ASSERT_TRUE(testing_support::write_concatenated_stream(path, {{44100, 2, 3.0}, {48000, 1, 3.0}}, "ogg",
                                                         "-c:a libvorbis -q:a 5"));
  log::ScopedCapture capture;
  Decoded d = decode_all(read_file(path), 44100, unset_stop());
  ASSERT_TRUE(d.result.ok()) << d.result.error();
  std::vector<std::int32_t> out;
  for (const auto& chunk : d.chunks) out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
  // The stream never flushes its converters: up to a block of the last link stays behind.
  EXPECT_NEAR(d.frames() / 44100.0, 6.0, 0.1);
  const std::span<const std::int32_t> all(out);
  EXPECT_TRUE(testing_support::sounds_at(all, 2, 44100 * 1, 44100, 44100, 440.0)) << "first link";
  EXPECT_TRUE(testing_support::sounds_at(all, 2, 44100 * 4, 44100, 44100, 440.0)) << "second link";
}

TEST(DecodeStream, EndsWithItsFailureOrAtAStopAndPrintsOnlyAtANormalEnd) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "s.ogg";
  ASSERT_TRUE(testing_support::generate_audio(path, "0.4*sin(2*PI*440*t)", 1.0, 48000, 2, "-c:a libvorbis"));
  {
    log::ScopedCapture capture;
    Decoded d = decode_all(std::vector<std::uint8_t>(70000, 0x5A), 48000, unset_stop());
    ASSERT_FALSE(d.result.ok());
    EXPECT_EQ(d.result.error().rfind("Failed to probe format: ", 0), 0u) << d.result.error();
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    // A rate the converter cannot serve fails the open; nothing is sent.
    const auto slow = dir.path() / "slow.wav";
    testing_support::write_wav(slow, testing_support::make_sine(440, 2.0, 999, 2));
    log::ScopedCapture capture;
    Decoded d = decode_all(read_file(slow), 48000, unset_stop());
    ASSERT_FALSE(d.result.ok());
    EXPECT_EQ(d.result.error(), "Failed to create decoder: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)");
    EXPECT_TRUE(d.chunks.empty());
  }
  {
    log::ScopedCapture capture;
    StreamStop stop = unset_stop();
    stop.raise_own();
    Decoded d = decode_all(read_file(path), 48000, stop);
    EXPECT_TRUE(d.result.ok());
    EXPECT_TRUE(d.chunks.empty());
    EXPECT_TRUE(capture.contains("[Stream] Decoder thread stopped"));
  }
  {
    // A queue whose output has gone: the first send fails and the thread ends normally.
    ManualClock clock;
    StreamReader reader = new_stream_reader(clock, 8 << 20);
    push_stream_bytes(reader, read_file(path));
    finish_stream_buffer(reader);
    auto [sender, receiver] = make_output_queue(8);
    { ChunkReceiver gone = std::move(receiver); }
    log::ScopedCapture capture;
    EXPECT_TRUE(decode_stream(std::move(sender), reader, unset_stop(), 48000, clock).ok());
    EXPECT_TRUE(capture.contains("[Stream] Decoder thread stopped"));
  }
}

}  // namespace
}  // namespace lumirel
