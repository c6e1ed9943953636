#include "playback/decode_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/decoder_test_support.h"
#include "audio/file_byte_source.h"
#include "common/log.h"
#include "support/audio_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

const DecodeLoopTexts kLocalTexts{"[Local]", DurationStyle::seconds};
// 440 Hz to 432 Hz.
const double kTo432Cents = 1200.0 * std::log2(432.0 / 440.0);

// Room for every block of a short fixture, so the loop runs to its end on the test
// thread and the test reads what it sent afterwards.
constexpr std::size_t kRoomy = 100000;

struct Sent {
  std::vector<std::int32_t> samples;
  std::vector<std::uint16_t> channels;
  bool closed = false;  // every sending end was dropped
};

Sent drain(ChunkReceiver& receiver) {
  Sent sent;
  while (true) {
    Received r = receiver.receive(0ms);
    if (r.status == ReceiveStatus::closed) {
      sent.closed = true;
      return sent;
    }
    if (r.status == ReceiveStatus::timeout) return sent;
    sent.channels.push_back(r.chunk.channels);
    sent.samples.insert(sent.samples.end(), r.chunk.samples.begin(), r.chunk.samples.end());
  }
}

Lines tagged(const Lines& lines, std::string_view tag) {
  Lines out;
  for (const auto& l : lines)
    if (l.rfind(tag, 0) == 0) out.push_back(l);
  return out;
}

DecoderHandle open_decoder(std::unique_ptr<ByteSource> source, std::string_view hint = "flac") {
  auto stream = MediaSourceStream::create(std::move(source));
  EXPECT_TRUE(stream.ok());
  auto decoder = open_audio_decoder(std::move(stream).value(), hint);
  EXPECT_TRUE(decoder.ok()) << decoder.error();
  return std::move(decoder).value();
}

DecoderHandle open_path(const std::filesystem::path& path, std::string_view hint = "flac") {
  auto file = FileByteSource::open(path);
  EXPECT_TRUE(file.ok());
  return open_decoder(std::move(file).value(), hint);
}

std::vector<std::int32_t> source_samples(const std::filesystem::path& path) {
  auto decoder = testing_support::open_file_decoder(path, "wav");
  EXPECT_TRUE(decoder.ok());
  return testing_support::decode_rest(decoder.value());
}

// A file behind a source that cannot seek, or that fails after `fail_after` bytes.
class AwkwardSource : public ByteSource {
 public:
  AwkwardSource(std::unique_ptr<ByteSource> inner, bool seekable, std::size_t fail_after)
      : inner_(std::move(inner)), seekable_(seekable), fail_after_(fail_after) {}
  Result<std::size_t> read(std::span<std::uint8_t> dst) override {
    if (done_ >= fail_after_) return fail("disk went away");
    auto n = inner_->read(dst.first(std::min(dst.size(), fail_after_ - done_)));
    if (n.ok()) done_ += *n;
    return n;
  }
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
    if (!seekable_) return fail("not seekable");
    auto r = inner_->seek(from, offset);
    if (r.ok()) done_ = *r;
    return r;
  }
  bool is_seekable() const override { return seekable_; }
  std::optional<std::uint64_t> byte_len() override { return seekable_ ? inner_->byte_len() : std::nullopt; }

 private:
  std::unique_ptr<ByteSource> inner_;
  bool seekable_;
  std::size_t fail_after_;
  std::size_t done_ = 0;
};

std::unique_ptr<ByteSource> awkward(const std::filesystem::path& path, bool seekable,
                                    std::size_t fail_after = SIZE_MAX) {
  auto file = FileByteSource::open(path);
  EXPECT_TRUE(file.ok());
  return std::make_unique<AwkwardSource>(std::move(file).value(), seekable, fail_after);
}

// A source that stalls once, after `stall_at` bytes: the read waits `stall` on the
// clock (a download that gets nothing for that long) before it answers.
class StallingSource : public ByteSource {
 public:
  StallingSource(std::unique_ptr<ByteSource> inner, Clock& clock, std::size_t stall_at, Clock::duration stall)
      : inner_(std::move(inner)), clock_(clock), stall_at_(stall_at), stall_(stall) {}
  Result<std::size_t> read(std::span<std::uint8_t> dst) override {
    if (!stalled_ && done_ >= stall_at_) {
      stalled_ = true;
      clock_.sleep_for(stall_);
    }
    auto n = inner_->read(dst);
    if (n.ok()) done_ += *n;
    return n;
  }
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
    auto r = inner_->seek(from, offset);
    if (r.ok()) done_ = *r;
    return r;
  }
  bool is_seekable() const override { return inner_->is_seekable(); }
  std::optional<std::uint64_t> byte_len() override { return inner_->byte_len(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  Clock& clock_;
  std::size_t stall_at_;
  Clock::duration stall_;
  std::size_t done_ = 0;
  bool stalled_ = false;
};

// Three seconds of FLAC with garbage over its middle frames, which the decoder refuses.
bool write_flac_damaged_midway(const std::filesystem::path& path) {
  if (!testing_support::generate_audio(path, "0.5*sin(2*PI*440*t)", 3.0, 44100, 2)) return false;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::filesystem::file_size(path) / 2);
  for (int i = 0; i < 4000; ++i) f.put(static_cast<char>((i * 37) & 0xFF));
  return static_cast<bool>(f);
}

class DecodeLoopTest : public ::testing::Test {
 protected:
  Result<void> run(DecoderHandle& decoder, DecodeLoopParams params, std::size_t capacity = kRoomy) {
    auto [sender, recv] = make_output_queue(capacity);
    receiver = std::move(recv);
    return run_decode_loop(decoder, std::move(sender), control, params, kLocalTexts, clock);
  }

  TempDir dir;
  log::ScopedCapture capture;
  ManualClock clock;
  PlaybackControl control;
  ChunkReceiver receiver;
};

TEST_F(DecodeLoopTest, PlaysToTheEndThroughTheChainAndDrainsAgainstTheClock) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t output_rate;
    Lines local_lines;
  };
  const Case cases[] = {
      {"mono at the output rate: duplicated, no converter", 48000, 1, 48000,
       {"[Local] Decoding: 48000Hz, 1ch, 1.0s", "[Local] Decode done — dropping sender for audio drain",
        "[Local] Playback complete"}},
      {"stereo converted to 192 kHz", 44100, 2, 192000,
       {"[Local] Decoding: 44100Hz, 2ch, 1.0s → 192000Hz", "[Local] Sinc resampler: 44100→192000 Hz (ratio 4.3537)",
        "[Local] Decode done — dropping sender for audio drain", "[Local] Playback complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    control.finished = false;
    auto wav = dir.file(std::string("tone") + std::to_string(c.rate) + ".wav");
    testing_support::write_wav(wav, testing_support::make_sine(440, 1.0, c.rate, c.channels));
    DecoderHandle decoder = open_path(wav, "wav");
    auto slept_before = clock.total_slept();

    ASSERT_TRUE(run(decoder, {0.0, c.output_rate, 100}).ok());

    Sent sent = drain(receiver);
    EXPECT_TRUE(sent.closed);
    EXPECT_TRUE(std::all_of(sent.channels.begin(), sent.channels.end(), [](auto ch) { return ch == 2; }));
    EXPECT_EQ(tagged(capture.out_lines(), "[Local]"), c.local_lines);
    EXPECT_TRUE(control.finished);
    EXPECT_EQ(control.duration_ms, 1000u);
    EXPECT_EQ(control.position_ms, 1000u);
    // No time passes while decoding on this clock: the wait runs until 1000 + 2000 ms.
    EXPECT_EQ(clock.total_slept() - slept_before, 3000ms);

    std::vector<std::int32_t> source = source_samples(wav);
    if (c.channels == 1) {
      // At 0 cents and the same rate the chain only widens: both sides are the source.
      ASSERT_EQ(sent.samples.size(), source.size() * 2);
      for (std::size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(sent.samples[2 * i], source[i]) << i;
        ASSERT_EQ(sent.samples[2 * i + 1], source[i]) << i;
      }
    } else {
      // The converter's flush pads the last block; nothing is lost.
      double expected_frames = source.size() / 2.0 * 192000 / 44100;
      EXPECT_GE(sent.samples.size() / 2.0, expected_frames);
      EXPECT_LT(sent.samples.size() / 2.0, expected_frames + 1024 * 4.36 + 16);
    }
  }
}

TEST_F(DecodeLoopTest, SurroundSourcesAreFoldedToStereoBeforeTheyAreSent) {
  auto wav = dir.file("surround.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440, 0.5, 48000, 6));
  DecoderHandle decoder = open_path(wav, "wav");
  ASSERT_EQ(decoder.channels, 6);

  ASSERT_TRUE(run(decoder, {0.0, 48000, 0}).ok());
  Sent sent = drain(receiver);
  // Six channels labelled as two would arrive as three times too many "frames".
  ASSERT_EQ(sent.samples.size(), 24000u * 2);
  EXPECT_TRUE(std::all_of(sent.channels.begin(), sent.channels.end(), [](auto ch) { return ch == 2; }));
  for (std::size_t f = 0; f < 24000; f += 997) EXPECT_NEAR(sent.samples[2 * f], sent.samples[2 * f + 1], 2) << f;
}

TEST_F(DecodeLoopTest, SeekRequestsAreTakenOnceAndRebaseThePosition) {
  auto wav = dir.file("ramp.wav");
  // A rising tone: every frame differs, so the first sent sample shows where playback began.
  testing_support::generate_audio(wav, "0.5*sin(2*PI*(200+100*t)*t)", 3.0, 8000, 2, "-c:a pcm_s16le");
  std::vector<std::int32_t> source = source_samples(wav);
  ASSERT_EQ(source.size(), 3u * 8000 * 2);

  struct Case {
    const char* name;
    bool seekable;
    std::uint64_t request_ms;
    std::size_t first_frame;   // where the sent audio starts in the source
    std::uint64_t drain_ms;    // how long the drain waits on the clock
  };
  const Case cases[] = {
      {"0 ms is no request", true, 0, 0, 3000 + 2000},
      {"a seek starts at the reached time and the clock follows it", true, 2000, 16000, 1000 + 2000},
      {"a refused seek is used up and changes nothing", false, 2000, 0, 3000 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.finished = false;
    control.position_ms = 0;
    control.seek_ms = c.request_ms;
    DecoderHandle decoder = open_decoder(awkward(wav, c.seekable), "wav");
    auto slept_before = clock.total_slept();

    ASSERT_TRUE(run(decoder, {0.0, 8000, 0}).ok());
    Sent sent = drain(receiver);
    EXPECT_EQ(control.seek_ms, 0u);
    ASSERT_EQ(sent.samples.size(), source.size() - c.first_frame * 2);
    EXPECT_TRUE(std::equal(sent.samples.begin(), sent.samples.end(), source.begin() + c.first_frame * 2));
    EXPECT_EQ(clock.total_slept() - slept_before, std::chrono::milliseconds(c.drain_ms));
    EXPECT_EQ(control.position_ms, 3000u);
  }
}

// The page may send any unsigned 64-bit position. Beyond the stated end is the end;
// nothing on the way (the clock's nanoseconds, frames, milliseconds) may overflow.
TEST_F(DecodeLoopTest, SeeksBeyondTheEndActAsTheEndHoweverLarge) {
  auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440, 3.0, 8000, 2));
  const std::uint64_t cases[] = {3000, 3001, 10'000, 9'300'000'000'000, 418'000'000'000'000, std::uint64_t{1} << 63,
                                 ~std::uint64_t{0}};
  for (std::uint64_t request : cases) {
    SCOPED_TRACE(request);
    control.finished = false;
    control.position_ms = 0;
    control.seek_ms = request;
    DecoderHandle decoder = open_path(wav, "wav");
    auto slept_before = clock.total_slept();

    ASSERT_TRUE(run(decoder, {0.0, 8000, 0}).ok());
    EXPECT_TRUE(drain(receiver).samples.empty());
    EXPECT_EQ(control.position_ms, 3000u);
    // The clock went on from the end: the drain waits its two seconds and no more.
    EXPECT_EQ(clock.total_slept() - slept_before, 2000ms);
  }
}

// A clock that ends the playback at its first pause, so a drain wait towards a length
// the container made up does not run for ever.
class StopAtFirstPause : public ManualClock {
 public:
  explicit StopAtFirstPause(PlaybackControl& control) : control_(control) {}
  void sleep_for(duration d) override {
    ManualClock::sleep_for(d);
    control_.finish();
  }

 private:
  PlaybackControl& control_;
};

TEST_F(DecodeLoopTest, AHugeStatedLengthGivesItsDurationWithoutWrapping) {
  auto wav = dir.file("huge.wav");
  const std::uint64_t stated = std::uint64_t{1} << 61;  // frames; × 1000 is past 2^64
  testing_support::write_bytes(wav, testing_support::rf64_wav(8000, stated, 800));
  DecoderHandle decoder = open_path(wav, "wav");
  ASSERT_EQ(decoder.n_frames, stated);
  StopAtFirstPause stopping(control);
  auto [sender, recv] = make_output_queue(kRoomy);
  receiver = std::move(recv);

  ASSERT_TRUE(run_decode_loop(decoder, std::move(sender), control, {0.0, 8000, 0}, kLocalTexts, stopping).ok());
  EXPECT_EQ(control.duration_ms, stated / 8);
  EXPECT_TRUE(capture.contains("[Local] Decoding: 8000Hz, 1ch, 288230376151711.8s"));
}

// A decoder may change the layout (AAC per frame) or the rate (a chained Ogg stream at
// each link) mid-stream. Each buffer is brought to the layout and rate of the open:
// before, a stereo half read as mono doubled its length, and 48 kHz read as 44.1 kHz
// played 1.5 semitones flat.
TEST_F(DecodeLoopTest, BuffersThatChangeLayoutOrRateKeepTheirLengthAndPitch) {
  struct Case {
    const char* name;
    const char* file;
    std::initializer_list<testing_support::StreamSegment> segments;
    const char* format;
    const char* codec;
  };
  const Case cases[] = {
      {"ADTS, mono then stereo", "layout.aac", {{44100, 1, 3.0}, {44100, 2, 3.0}}, "adts", "-c:a aac -b:a 128k"},
      {"ADTS, 44.1 then 48 kHz", "rate.aac", {{44100, 2, 3.0}, {48000, 2, 3.0}}, "adts", "-c:a aac -b:a 128k"},
      {"chained Ogg, 44.1 kHz stereo then 48 kHz mono", "chain.ogg", {{44100, 2, 3.0}, {48000, 1, 3.0}}, "ogg",
       "-c:a libvorbis -q:a 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.finished = false;
    auto path = dir.file(c.file);
    ASSERT_TRUE(testing_support::write_concatenated_stream(path, c.segments, c.format, c.codec));
    DecoderHandle decoder = open_path(path, c.format == std::string("ogg") ? "ogg" : "aac");
    const std::uint32_t rate = decoder.sample_rate;
    ASSERT_EQ(rate, 44100u);

    ASSERT_TRUE(run(decoder, {0.0, rate, 0}).ok());
    Sent sent = drain(receiver);
    const double seconds = sent.samples.size() / 2.0 / rate;
    EXPECT_NEAR(seconds, 6.0, 0.15);
    const std::span<const std::int32_t> out(sent.samples);
    EXPECT_TRUE(testing_support::sounds_at(out, 2, rate * 1, rate, rate, 440.0)) << "first half";
    EXPECT_TRUE(testing_support::sounds_at(out, 2, rate * 4, rate, rate, 440.0)) << "second half";
  }
}

TEST_F(DecodeLoopTest, WithoutAStatedLengthThePositionStaysZeroAndTheWaitEndsTwoSecondsAfterTheStart) {
  auto piped = dir.file("piped.flac");
  ASSERT_TRUE(testing_support::run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -f flac pipe:1 > " +
                                          piped.string()));
  DecoderHandle decoder = open_path(piped);
  ASSERT_FALSE(decoder.n_frames.has_value());

  ASSERT_TRUE(run(decoder, {0.0, 44100, 0}).ok());
  EXPECT_TRUE(capture.contains("[Local] Decoding: 44100Hz, 1ch, 0.0s"));
  EXPECT_EQ(control.duration_ms, 0u);
  EXPECT_EQ(control.position_ms, 0u);
  EXPECT_EQ(clock.total_slept(), 2000ms);
  EXPECT_TRUE(control.finished);
  EXPECT_EQ(drain(receiver).samples.size(), 44100u * 2);
}

TEST_F(DecodeLoopTest, EveryWayOutDropsTheSenderThenSetsFinished) {
  auto tone = dir.file("tone.wav");
  testing_support::write_wav(tone, testing_support::make_sine(440, 1.0, 44100, 2));
  auto u8 = dir.file("u8.wav");
  testing_support::write_wav(u8, testing_support::make_sine(440, 1.0, 44100, 2), testing_support::WavFormat::u8);
  auto corrupt = dir.file("corrupt.flac");
  ASSERT_TRUE(write_flac_damaged_midway(corrupt));

  struct Case {
    const char* name;
    std::function<DecoderHandle()> open;
    bool stop_first = false;
    bool receiver_gone = false;
    std::string result;  // empty: success
    Lines err_lines;
  };
  const Case cases[] = {
      {"a stop request before the first pass", [&] { return open_path(tone, "wav"); }, true, false, "", {}},
      {"the output has gone", [&] { return open_path(tone, "wav"); }, false, true, "", {}},
      {"a packet read fails", [&] { return open_decoder(awkward(tone, true, 100000), "wav"); }, false, false,
       "Packet: disk went away", {"[Local] Packet: disk went away"}},
      {"samples that cannot be converted", [&] { return open_path(u8, "wav"); }, false, false,
       "Unsupported sample format", {}},
      {"a packet that cannot be decoded", [&] { return open_path(corrupt); }, false, false,
       "Decode: Invalid data found when processing input", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    PlaybackControl fresh_control;
    fresh_control.finished = c.stop_first;
    DecoderHandle decoder = c.open();
    auto [sender, recv] = make_output_queue(kRoomy);
    if (c.receiver_gone) {
      ChunkReceiver gone = std::move(recv);
    }
    Result<void> result = run_decode_loop(decoder, std::move(sender), fresh_control, {0.0, 44100, 0}, kLocalTexts, clock);

    EXPECT_EQ(result.ok() ? "" : result.error(), c.result);
    EXPECT_TRUE(fresh_control.finished);
    if (!c.receiver_gone) {
      EXPECT_TRUE(drain(recv).closed);
    }
    EXPECT_EQ(capture.err_lines(), c.err_lines);
    EXPECT_FALSE(capture.contains("[Local] Playback complete"));
  }
}

// The position is the clock since decoding began, and that clock runs on through a
// stall; a track cut off after one (its source fails) must not be left reading as
// beyond its end.
TEST_F(DecodeLoopTest, APositionAfterAStallStaysWithinTheStatedLength) {
  auto wav = dir.file("cut.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440, 5.0, 44100, 2));  // 882 kB
  // Well after the opening's reads: cut off after another 200 kB.
  auto stalling = std::make_unique<StallingSource>(awkward(wav, true, 600000), clock, 400000, 30s);
  DecoderHandle decoder = open_decoder(std::move(stalling), "wav");
  Result<void> result = run(decoder, {0.0, 44100, 100});
  EXPECT_EQ(result.ok() ? "" : result.error(), "Packet: disk went away");
  EXPECT_EQ(capture.err_lines(), Lines{"[Local] Packet: disk went away"}) << "cut off, not played to its end";
  EXPECT_EQ(control.duration_ms, 5000u);
  // 30 s passed on the clock; the track ends where its sent audio ends.
  const std::uint64_t sent_ms = drain(receiver).samples.size() / 2 * 1000 / 44100;
  EXPECT_EQ(control.position_ms, sent_ms);
  EXPECT_LT(control.position_ms, 5000u);
  EXPECT_TRUE(control.finished);
}

// A file damaged partway: what was decoded still sounds for seconds after the failure
// (8 blocks and the device buffer), so the playback reads as over only once the clock
// has passed the end of what was sent, as at the end of a file. Before, it read as over
// at once with the position near 0, and the page started the next track over it.
TEST_F(DecodeLoopTest, AFailurePartwayPlaysOutWhatWasSentBeforeItReadsAsOver) {
  auto tone = dir.file("partway.wav");
  testing_support::write_wav(tone, testing_support::make_sine(440, 3.0, 44100, 2));  // 529 kB
  auto corrupt = dir.file("partway.flac");
  ASSERT_TRUE(write_flac_damaged_midway(corrupt));
  struct Case {
    const char* name;
    std::function<DecoderHandle()> open;
    std::uint64_t seek_ms;
    std::string result;
    double sent_s_at_least;  // audio before the failure, from the start or the seek
  };
  const Case cases[] = {
      {"the source fails after 300 kB", [&] { return open_decoder(awkward(tone, true, 300000), "wav"); }, 0,
       "Packet: disk went away", 1.6},
      {"frames that do not decode", [&] { return open_path(corrupt); }, 0,
       "Decode: Invalid data found when processing input", 1.2},
      {"after a seek: the end is counted from where it went", [&] { return open_decoder(awkward(tone, true, 400000), "wav"); },
       1000, "Packet: disk went away", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    control.finished = false;
    control.position_ms = 0;
    control.seek_ms = c.seek_ms;
    DecoderHandle decoder = c.open();
    const auto slept_before = clock.total_slept();

    // Through the shifter and the converter, whose tails belong to what was decoded.
    Result<void> result = run(decoder, {kTo432Cents, 48000, 0});
    EXPECT_EQ(result.ok() ? "" : result.error(), c.result);

    Sent sent = drain(receiver);
    EXPECT_TRUE(sent.closed);
    const double sent_s = sent.samples.size() / 2.0 / 48000;
    EXPECT_GE(sent_s, c.sent_s_at_least);
    const std::uint64_t end_ms = c.seek_ms + static_cast<std::uint64_t>(sent_s * 1000);
    EXPECT_TRUE(control.finished);
    EXPECT_EQ(control.position_ms, end_ms) << "the position follows the clock to the end of what was sent";
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(clock.total_slept() - slept_before);
    EXPECT_GE(slept.count(), static_cast<std::int64_t>(end_ms - c.seek_ms + kDrainGraceMs));
    EXPECT_LT(slept.count(), static_cast<std::int64_t>(end_ms - c.seek_ms + kDrainGraceMs + 200));
    EXPECT_FALSE(capture.contains("[Local] Playback complete"));
  }
}

// What opens but holds no audio ends at once with a text, nothing sent and no wait: a
// start that waits for the first block then fails with it.
TEST_F(DecodeLoopTest, ASourceWithoutAudioEndsAtOnceWithItsText) {
  auto full = dir.file("whole.flac");
  ASSERT_TRUE(testing_support::generate_audio(full, "0.5*sin(2*PI*440*t)", 3.0, 44100, 2));
  auto header = dir.file("header-only.flac");
  testing_support::write_cut_copy(full, header, testing_support::flac_audio_offset(full));
  auto noise = dir.file("noise.flac");
  testing_support::write_noise_file(noise, 100000);

  for (const auto& path : {header, noise}) {
    SCOPED_TRACE(path.filename().string());
    capture.sink().clear();
    control.finished = false;
    auto file = FileByteSource::open(path);
    ASSERT_TRUE(file.ok());
    auto stream = MediaSourceStream::create(std::move(file).value());
    ASSERT_TRUE(stream.ok());
    auto decoder = open_audio_decoder(std::move(stream).value(), "flac");
    ASSERT_TRUE(decoder.ok()) << "these open, and only decoding finds them empty: " << decoder.error();
    const auto slept_before = clock.total_slept();
    DecodeStartReport report;
    DecodeLoopParams params{kTo432Cents, 192000, 0, &report};
    Result<void> result = run(decoder.value(), params);
    EXPECT_EQ(result.ok() ? "" : result.error(), kNoAudioDecoded);
    Sent sent = drain(receiver);
    EXPECT_TRUE(sent.closed);
    EXPECT_TRUE(sent.samples.empty());
    EXPECT_EQ(clock.total_slept(), slept_before);
    EXPECT_TRUE(control.finished);
    EXPECT_FALSE(capture.contains("[Local] Decode done — dropping sender for audio drain"));
  }
}

// SoundTouch refuses rates above 192 kHz ("Excessive samplerate"); such sources (352.8
// and 384 kHz are studio rates) are brought to the output rate before the shift.
// Before, the loop ended before its first block and nothing sounded.
TEST_F(DecodeLoopTest, SourcesAbove192kHzAreConvertedBeforeTheShiftAndSoundRetuned) {
  struct Case {
    const char* file;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t output_rate;
    double cents;
  };
  const Case cases[] = {
      {"r200.wav", 200000, 2, 192000, kTo432Cents},
      {"r352.flac", 352800, 2, 192000, kTo432Cents},
      {"r384.flac", 384000, 1, 96000, kTo432Cents},
      {"r768.wav", 768000, 2, 192000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    capture.sink().clear();
    control.finished = false;
    auto path = dir.file(c.file);
    const std::string ext = path.extension().string().substr(1);
    if (ext == "wav") {
      testing_support::write_wav(path, testing_support::make_sine(440, 1.0, c.rate, c.channels));
    } else {
      ASSERT_TRUE(testing_support::generate_audio(path, "0.5*sin(2*PI*440*t)", 1.0, c.rate, c.channels));
    }
    DecoderHandle decoder = open_path(path, ext);
    ASSERT_EQ(decoder.sample_rate, c.rate);

    Result<void> result = run(decoder, {c.cents, c.output_rate, 0});
    ASSERT_TRUE(result.ok()) << result.error();
    Sent sent = drain(receiver);
    const double seconds = sent.samples.size() / 2.0 / c.output_rate;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.05);
    const double hz = 440.0 * std::exp2(c.cents / 1200.0);
    const std::span<const std::int32_t> out(sent.samples);
    EXPECT_TRUE(testing_support::sounds_at(out, 2, c.output_rate / 4, c.output_rate / 2, c.output_rate, hz));
    // One conversion, ahead of a shifter that runs at the output rate.
    const std::string converter = "[Local] Sinc resampler: " + std::to_string(c.rate) + "→" +
                                  std::to_string(c.output_rate) + " Hz";
    Lines converters;
    for (const auto& l : capture.out_lines())
      if (l.find("Sinc resampler") != std::string::npos) converters.push_back(l.substr(0, converter.size()));
    EXPECT_EQ(converters, Lines{converter});
    EXPECT_TRUE(capture.contains("[PitchShifter] SoundTouch: " + std::string(c.cents == 0 ? "+0.0" : "-31.8") +
                                 " cents (ratio " + (c.cents == 0 ? "1.000000" : "0.981818") + ") @ " +
                                 std::to_string(c.output_rate) + " Hz, " + std::to_string(c.channels) + " ch"));
  }
}

TEST(DecodingLine, StatesTheLengthInEachSourcesStyle) {
  EXPECT_EQ(decoding_line({"[Local]", DurationStyle::seconds}, 44100, 2, 12345, 192000),
            "[Local] Decoding: 44100Hz, 2ch, 12.3s → 192000Hz");
  EXPECT_EQ(decoding_line({"[OnDemand]", DurationStyle::milliseconds}, 48000, 1, 12345, 48000),
            "[OnDemand] Decoding: 48000Hz, 1 ch, 12345ms");
}

}  // namespace
}  // namespace lumirel
