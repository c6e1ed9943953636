/*
 * Drives decode_local_native with a decoder whose reader hands out scripted reads, so each test
 * controls exactly which sample blocks arrive and when the stream ends. `run` sends the loop's
 * output into a large queue, then drains it into one vector of int32 samples. It also records
 * whether the queue closed and which "[Local/Native]" lines were logged. After each run the tests
 * check the shared control's position, duration, seek and finished fields. A ManualClock records
 * the loop's drain wait without real sleeping.
 */
#include "local/native_decode_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "common/log.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A scripted read; a decoded sample carries no format of its own.
ReaderSample read_of(bool end_of_stream, std::optional<std::vector<float>> samples) {
  return ReaderSample{.end_of_stream = end_of_stream,
                      .samples = std::move(samples),
                      .sample_rate = std::nullopt,
                      .channels = std::nullopt};
}

// A reader that hands out scripted reads, then the end.
class ScriptedReader : public SourceReader {
 public:
  // Reads come out in the order given, front first.
  explicit ScriptedReader(std::deque<ReaderSample> reads) : reads_(std::move(reads)) {}
  Result<void> deselect_all_streams() override { return ok(); }
  Result<void> select_first_audio_stream() override { return ok(); }
  Result<void> set_current_media_type(const MediaType&) override { return ok(); }
  Result<AudioOutputType> current_media_type() override { return AudioOutputType{}; }
  // Fails so the loop relies on the length set directly on the decoder by decoder_of.
  Result<std::uint64_t> duration_100ns() override { return fail("none"); }
  Result<ReaderSample> read_sample() override {
    // Once the script runs out, every later read reports end of stream with no samples.
    if (reads_.empty()) return read_of(true, std::nullopt);
    // Moved straight into the result: through a local copy GCC 12 reports the moved
    // optional vector as maybe uninitialized (a false positive).
    Result<ReaderSample> next(std::move(reads_.front()));
    reads_.pop_front();
    return next;
  }

 private:
  std::deque<ReaderSample> reads_;
};

// A read that is not the end and carries samples; an empty vector makes a block with no samples in
// it.
ReaderSample block(std::vector<float> samples) { return read_of(false, std::move(samples)); }

// 48000 Hz matches the rates `run` passes to the loop.
MfDecoder decoder_of(std::deque<ReaderSample> reads, std::uint16_t channels, std::optional<std::uint64_t> duration_ms) {
  MfDecoder d;
  d.reader = std::make_unique<ScriptedReader>(std::move(reads));
  d.sample_rate = 48000;
  d.channels = channels;
  d.duration_ms = duration_ms;
  return d;
}

// Distinct values in (-1, 1), so the sent samples show order and duplication.
std::vector<float> ramp(std::size_t n, float first) {
  std::vector<float> v(n);
  // Steps of 1/65536; ramp(2048, −0.5) goes from −0.5 up to −0.5 + 2047/65536 ≈ −0.469.
  for (std::size_t i = 0; i < n; ++i) v[i] = first + static_cast<float>(i) / 65536.0f;
  return v;
}

std::vector<std::int32_t> as_i32(const std::vector<float>& v) {
  std::vector<std::int32_t> out;
  // Scales by 2^31, so 0.5 becomes 1073741824. This is only valid for inputs within [−1, 1), which
  // every ramp used here is.
  for (float x : v) out.push_back(static_cast<std::int32_t>(static_cast<double>(x) * 2147483648.0));
  return out;
}

struct Outcome {
  std::vector<std::int32_t> samples;
  bool closed = false;
  Lines lines;
};

class NativeDecodeLoopTest : public ::testing::Test {
 protected:
  Outcome run(MfDecoder decoder, bool receiver_gone = false) {
    // A capacity of 100000 means the loop never waits on a full queue in these tests.
    auto [sender, receiver] = make_output_queue(100000);
    // The receiver is moved into a local that is destroyed at the end of the `if`, so the output
    // is gone before the loop starts.
    if (receiver_gone) ChunkReceiver gone = std::move(receiver);
    Result<void> result = decode_local_native(std::move(decoder), 48000, channels, 48000, 0.0, control,
                                              std::move(sender), clock);
    EXPECT_TRUE(result.ok());
    Outcome r;
    for (const auto& line : capture.out_lines())
      if (line.rfind("[Local/Native]", 0) == 0) r.lines.push_back(line);
    // With no receiver there is nothing to drain; only the lines are returned.
    if (receiver_gone) return r;
    while (true) {
      Received got = receiver.receive(0ms);
      // Any status other than a block ends the drain; only `closed` counts as a proper close.
      if (got.status != ReceiveStatus::block) {
        r.closed = got.status == ReceiveStatus::closed;
        return r;
      }
      // Every chunk is stereo, including output from a mono source.
      EXPECT_EQ(got.chunk.channels, 2);
      r.samples.insert(r.samples.end(), got.chunk.samples.begin(), got.chunk.samples.end());
    }
  }

  log::ScopedCapture capture;
  ManualClock clock;
  std::shared_ptr<PlaybackControl> control = std::make_shared<PlaybackControl>();
  std::uint16_t channels = 2;
};

TEST_F(NativeDecodeLoopTest, TheDrainWaitFollowsTheStatedLengthOrElseTheClockForEightSeconds) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> duration_ms;
    std::chrono::milliseconds slept;
    std::uint64_t final_position_ms;
  };
  // With a length of 500 ms the wait lasts until 2 s past it, 2500 ms, and the position is capped
  // at 500. With no length, 8100 ms are slept and the position follows the clock uncapped.
  const Case cases[] = {
      {"stated length: until 2 s past it, capped position", 500, 2500ms, 500},
      {"no length: more than 8 s after the wait began, uncapped", std::nullopt, 8100ms, 8100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    control = std::make_shared<PlaybackControl>();
    auto slept_before = clock.total_slept();
    std::vector<float> a = ramp(2048, -0.5f), b = ramp(1024, 0.25f);
    // The empty block between `a` and `b` adds nothing to what is sent.
    Outcome r = run(decoder_of({block(a), block({}), block(b)}, 2, c.duration_ms));

    std::vector<std::int32_t> expected = as_i32(a);
    auto tail = as_i32(b);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(r.samples, expected);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.lines.front(), "[Local/Native] Decoding: 48000Hz, 2ch");
    EXPECT_EQ(r.lines[r.lines.size() - 2], "[Local/Native] Decode done — dropping sender for audio drain");
    EXPECT_EQ(r.lines.back(), "[Local/Native] Playback complete");
    EXPECT_EQ(clock.total_slept() - slept_before, c.slept);
    EXPECT_EQ(control->position_ms, c.final_position_ms);
    // An unknown length is stored as 0.
    EXPECT_EQ(control->duration_ms, c.duration_ms.value_or(0));
    EXPECT_TRUE(control->finished);
  }
}

TEST_F(NativeDecodeLoopTest, MonoIsDuplicatedAndSeekRequestsAreLeftAlone) {
  channels = 1;
  // A pending seek set before the run must be left as it was.
  control->seek_ms = 1234;
  std::vector<float> a = ramp(1000, 0.1f);
  Outcome r = run(decoder_of({block(a)}, 1, 1000));
  std::vector<std::int32_t> mono = as_i32(a);
  ASSERT_EQ(r.samples.size(), mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // Each mono value goes to both the left and the right slot of its frame.
    ASSERT_EQ(r.samples[2 * i], mono[i]);
    ASSERT_EQ(r.samples[2 * i + 1], mono[i]);
  }
  EXPECT_EQ(control->seek_ms, 1234u);
}

TEST_F(NativeDecodeLoopTest, FloatsAreClampedScaledAndSaturated) {
  Outcome r = run(decoder_of({block({0.5f, 1.5f, -1.0f, std::nanf(""), 1.0f, -0.25f})}, 2, 10));
  // 0.5 → 2^30. 1.5 is clamped to 1.0, and since 2^31 does not fit in an int32 it saturates to
  // 2147483647. −1.0 → INT32_MIN. NaN → 0. −0.25 → −536870912.
  EXPECT_EQ(r.samples, (std::vector<std::int32_t>{1073741824, 2147483647, -2147483647 - 1, 0, 2147483647, -536870912}));
}

TEST_F(NativeDecodeLoopTest, AReadWithoutABlockEndsPlaybackThereWithTheEndSequence) {
  std::vector<float> a = ramp(512, 0.0f);
  // The read with no samples ends playback: the block after it is never sent, yet the end sequence
  // is still logged.
  Outcome r = run(decoder_of({block(a), read_of(false, std::nullopt), block(ramp(512, 0.5f))}, 2, 10000));
  EXPECT_EQ(r.samples, as_i32(a));
  EXPECT_EQ(r.lines.back(), "[Local/Native] Playback complete");
  EXPECT_TRUE(control->finished);
}

TEST_F(NativeDecodeLoopTest, StopsAndALostOutputEndQuietlyButStillSetFinished) {
  // Already finished before the run: nothing is sent and only the opening line is logged, but the
  // queue still closes.
  control->finished = true;
  Outcome stopped = run(decoder_of({block(ramp(512, 0.0f))}, 2, 10));
  EXPECT_TRUE(stopped.samples.empty());
  EXPECT_TRUE(stopped.closed);
  EXPECT_EQ(stopped.lines, Lines{"[Local/Native] Decoding: 48000Hz, 2ch"});

  capture.sink().clear();
  control = std::make_shared<PlaybackControl>();
  // With the receiver gone, the loop stops without the drain line but still sets `finished`.
  Outcome lost = run(decoder_of({block(ramp(512, 0.0f)), block(ramp(512, 0.1f))}, 2, 10), /*receiver_gone=*/true);
  EXPECT_TRUE(control->finished);
  EXPECT_FALSE(capture.contains("[Local/Native] Decode done — dropping sender for audio drain"));
}

}  // namespace
}  // namespace lumirel
