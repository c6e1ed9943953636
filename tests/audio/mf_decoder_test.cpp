/*
 * These tests cover open_mf_decoder, read_mf_samples and next_mf_samples, both on real files
 * written with ffmpeg and on a scripted platform. The real-file tests check the format, the
 * duration, the single opening log line, how integer codecs are scaled to floats, and that the end
 * latches. The scripted FakePlatform and FakeReader share one Script that picks which step fails
 * and which reads are served, and counts start-ups, shutdowns, live readers and read calls.
 * Because ffmpeg_media_platform() is shared by the whole process, every start-up check compares
 * its count with the value taken just before.
 */
#include "audio/mf_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
// GCC 12 reports its own regex compiler's state moves as maybe uninitialized (a false
// positive inside libstdc++, seen in optimised sanitizer builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "common/log.h"
#include "support/audio_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/temp_dir.h"
#include "support/tone_power.h"

namespace lumirel {
namespace {

// A read of the scripted reader; a decoded sample carries no format of its own.
ReaderSample read_of(bool end_of_stream, std::optional<std::vector<float>> samples) {
  return ReaderSample{.end_of_stream = end_of_stream,
                      .samples = std::move(samples),
                      .sample_rate = std::nullopt,
                      .channels = std::nullopt};
}

using testing_support::PcmBuffer;
using testing_support::TempDir;

// every_block_whole_frames turns false once any block is empty or holds a sample count that is not
// a multiple of the channel count.
struct Drained {
  std::vector<float> samples;
  std::size_t blocks = 0;
  bool every_block_whole_frames = true;
};

// Stops at the first empty optional. read_mf_samples also returns one for a read that carries no
// data, as the scripted gaps test shows, so callers that need the true end check eof as well.
Drained read_to_end(MfDecoder& decoder) {
  Drained d;
  while (std::optional<std::vector<float>> block = read_mf_samples(decoder)) {
    ++d.blocks;
    if (block->empty() || block->size() % decoder.channels != 0) d.every_block_whole_frames = false;
    d.samples.insert(d.samples.end(), block->begin(), block->end());
  }
  return d;
}

TEST(OpenMfDecoder, StereoAacOpensWithItsLineAndDecodesToALatchedEnd) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("song.m4a"), "0.5*sin(2*PI*440*t)", 2.0, 44100, 2,
                                              "-c:a aac -b:a 128k"));
  // Taken as a baseline so that the checks hold whatever count the shared platform already had.
  const int startups = ffmpeg_media_platform().startup_count();
  {
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder(dir.file("song.m4a"));
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    // Opening starts the platform once; the check at the end of the test needs the decoder's
    // destruction to undo it.
    EXPECT_EQ(ffmpeg_media_platform().startup_count(), startups + 1);
    EXPECT_EQ(decoder->sample_rate, 44100u);
    EXPECT_EQ(decoder->channels, 2u);
    ASSERT_TRUE(decoder->duration_ms.has_value());
    EXPECT_NEAR(static_cast<double>(*decoder->duration_ms), 2000.0, 50.0);
    ASSERT_EQ(capture.out_lines().size(), 1u);
    // The line states the same duration_ms the decoder holds, so the logged and stored durations
    // cannot differ.
    EXPECT_EQ(capture.out_lines()[0], "[MF] Opened: 44100Hz, 2ch, " + std::to_string(*decoder->duration_ms) + "ms");

    // The decoder primes on its first packets; the first read must still carry samples.
    std::optional<std::vector<float>> first = read_mf_samples(*decoder);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty());
    EXPECT_FALSE(decoder->eof);

    Drained rest = read_to_end(*decoder);
    EXPECT_TRUE(rest.every_block_whole_frames);
    // Frames are the total samples divided by the two channels. Two seconds at 44100 Hz gives
    // 88,200, and 2,048 frames of slack allow for the extra frames the AAC encoder adds at the
    // edges.
    const double frames = static_cast<double>(first->size() + rest.samples.size()) / 2;
    EXPECT_NEAR(frames, 88200.0, 2048.0);
    float peak = 0.0f;
    for (float s : rest.samples) peak = std::max(peak, std::abs(s));
    // The tone was written at an amplitude of 0.5, so the peak must land within 0.05 of it.
    EXPECT_NEAR(peak, 0.5f, 0.05f);

    // After the drain the end is latched: both read functions keep returning nothing and eof stays
    // set.
    EXPECT_TRUE(decoder->eof);
    EXPECT_FALSE(read_mf_samples(*decoder).has_value());
    EXPECT_FALSE(next_mf_samples(*decoder).has_value());
    EXPECT_TRUE(decoder->eof);
  }
  EXPECT_EQ(ffmpeg_media_platform().startup_count(), startups);
}

// ALAC decodes to integers; the floats must be those integers scaled to ±1 exactly.
TEST(OpenMfDecoder, MonoAndIntegerCodecsComeOutAsScaledFloats) {
  TempDir dir;
  PcmBuffer pcm = testing_support::make_sine(1000.0, 0.5, 48000, 1, 0.9);
  // A full-scale negative sample covers the end of the range. Example: -1.0 gives lround(-32767.0)
  // = -32767 and -32767/32768 ≈ -0.99997, while 0.5 gives lround(16383.5) = 16384, which is
  // exactly 0.5 once divided by 32768.
  pcm.samples[10] = -1.0f;
  testing_support::write_wav(dir.file("mono.wav"), pcm, testing_support::WavFormat::s16);
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("mono.wav").string() + " -c:a alac " +
                                          dir.file("mono_alac.m4a").string()));
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("mono.wav").string() + " -c:a aac -b:a 96k " +
                                          dir.file("mono_aac.m4a").string()));

  log::ScopedCapture capture;
  Result<MfDecoder> alac = open_mf_decoder(dir.file("mono_alac.m4a"));
  ASSERT_TRUE(alac.ok()) << alac.error();
  EXPECT_EQ(alac->channels, 1u);
  EXPECT_EQ(alac->sample_rate, 48000u);
  Drained d = read_to_end(*alac);
  // ALAC is lossless, so the sample count must match the source WAV exactly.
  ASSERT_EQ(d.samples.size(), pcm.samples.size());
  for (std::size_t i = 0; i < pcm.samples.size(); ++i) {
    const float expected = static_cast<float>(std::lround(pcm.samples[i] * 32767.0)) / 32768.0f;
    // Exact equality: the division by 32768 must leave no rounding error.
    ASSERT_EQ(d.samples[i], expected) << "sample " << i;
  }

  Result<MfDecoder> aac = open_mf_decoder(dir.file("mono_aac.m4a"));
  ASSERT_TRUE(aac.ok()) << aac.error();
  EXPECT_EQ(aac->channels, 1u);
  // The AAC file is only checked to open as mono and to give a non-empty first block.
  std::optional<std::vector<float>> first = read_mf_samples(*aac);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->empty());
}

TEST(OpenMfDecoder, UnopenableFilesFailWithoutLeakingAStartup) {
  TempDir dir;
  { std::ofstream(dir.file("notes.m4a")) << "not audio at all, just some words of text\n"; }
  ASSERT_TRUE(testing_support::run_ffmpeg("-f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v mpeg4 " +
                                          dir.file("video.m4a").string()));
  struct Row {
    std::string name;
    std::filesystem::path path;
    std::string prefix;
  };
  // The first three rows fail while the file is being opened; the video-only file opens but has no
  // audio stream to select.
  const std::vector<Row> rows{
      {"missing", dir.file("missing.m4a"), "[MF] Cannot open file: "},
      {"looks like a URL", "http://127.0.0.1:9/x.m4a", "[MF] Cannot open file: "},
      {"text", dir.file("notes.m4a"), "[MF] Cannot open file: "},
      {"video only", dir.file("video.m4a"), "[MF] Select audio stream: "},
  };
  // The text after the prefix must be a message, a space, and a parenthesised 0x followed by eight
  // uppercase hex digits at the very end.
  const std::regex code(R"(.+ \(0x[0-9A-F]{8}\)$)");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int startups = ffmpeg_media_platform().startup_count();
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder(r.path);
    ASSERT_FALSE(decoder.ok());
    // rfind from position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(decoder.error().rfind(r.prefix, 0), 0u) << decoder.error();
    EXPECT_TRUE(std::regex_match(decoder.error().substr(r.prefix.size()), code)) << decoder.error();
    // On failure the message is only returned and never logged.
    EXPECT_TRUE(capture.lines().empty());
    // A failed open must leave the start-up count where it was.
    EXPECT_EQ(ffmpeg_media_platform().startup_count(), startups);
  }
  const int startups = ffmpeg_media_platform().startup_count();
  EXPECT_EQ(open_mf_decoder(dir.file("missing.m4a")).error(),
            "[MF] Cannot open file: No such file or directory (0x80070002)");
  EXPECT_EQ(ffmpeg_media_platform().startup_count(), startups);
}

// A scripted platform: fails the chosen step, counts start-ups and reader calls.
enum class Step { none, startup, create, deselect, select, set_type, get_type };

// failing names the one step that fails. type and duration_100ns are what the reader reports, and
// reads are served in order. readers_alive goes up in FakeReader's constructor and down in its
// destructor, and reader_alive_at_shutdown records its value when shutdown runs.
struct Script {
  Step failing = Step::none;
  AudioOutputType type{44100, 2};
  // 20,000,000 units of 100 ns are two seconds.
  std::optional<std::uint64_t> duration_100ns = 20'000'000;
  std::deque<Result<ReaderSample>> reads;
  int read_calls = 0;
  int startups = 0;
  int shutdowns = 0;
  int readers_alive = 0;
  bool reader_alive_at_shutdown = false;
};

class FakeReader final : public SourceReader {
 public:
  explicit FakeReader(Script& s) : s_(s) { ++s_.readers_alive; }
  ~FakeReader() override { --s_.readers_alive; }
  Result<void> deselect_all_streams() override { return step(Step::deselect); }
  Result<void> select_first_audio_stream() override { return step(Step::select); }
  Result<void> set_current_media_type(const MediaType&) override { return step(Step::set_type); }
  Result<AudioOutputType> current_media_type() override {
    if (s_.failing == Step::get_type) return fail("boom (0x80004005)");
    return s_.type;
  }
  Result<std::uint64_t> duration_100ns() override {
    if (!s_.duration_100ns) return fail("not stated (0xC00D36E6)");
    return *s_.duration_100ns;
  }
  Result<ReaderSample> read_sample() override {
    ++s_.read_calls;
    // Once the scripted reads are used up, every call reports end of stream with no samples.
    if (s_.reads.empty()) return read_of(true, std::nullopt);
    Result<ReaderSample> r = std::move(s_.reads.front());
    s_.reads.pop_front();
    return r;
  }

 private:
  Result<void> step(Step which) {
    if (s_.failing == which) return fail("boom (0x80004005)");
    return ok();
  }
  Script& s_;
};

class FakePlatform final : public MediaPlatform {
 public:
  explicit FakePlatform(Script& s) : s_(s) {}
  Result<void> startup() override {
    if (s_.failing == Step::startup) return fail("boom (0x80004005)");
    ++s_.startups;
    return ok();
  }
  void shutdown() noexcept override {
    ++s_.shutdowns;
    s_.reader_alive_at_shutdown = s_.readers_alive > 0;
  }
  Result<std::unique_ptr<SourceReader>> create_source_reader(const std::filesystem::path&) override {
    if (s_.failing == Step::create) return fail("boom (0x80004005)");
    return std::unique_ptr<SourceReader>(std::make_unique<FakeReader>(s_));
  }
  // Start-ups minus shutdowns, so each balanced pair adds nothing.
  int startup_count() const noexcept override { return s_.startups - s_.shutdowns; }

 private:
  Script& s_;
};

// Each row fails one step. A failed start-up must leave nothing to shut down, and every later
// failure must shut down exactly once and destroy the reader it created.
TEST(OpenMfDecoder, EveryFailureAfterStartupShutsDownOnce) {
  struct Row {
    Step step;
    std::string text;
  };
  const std::vector<Row> rows{
      {Step::startup, "[MF] Startup failed: boom (0x80004005)"},
      {Step::create, "[MF] Cannot open file: boom (0x80004005)"},
      {Step::deselect, "[MF] Deselect streams: boom (0x80004005)"},
      {Step::select, "[MF] Select audio stream: boom (0x80004005)"},
      {Step::set_type, "[MF] SetCurrentMediaType: boom (0x80004005)"},
      {Step::get_type, "[MF] GetCurrentMediaType: boom (0x80004005)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Script script;
    script.failing = r.step;
    FakePlatform platform(script);
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder("x.m4a", platform);
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error(), r.text);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(script.startups, r.step == Step::startup ? 0 : 1);
    EXPECT_EQ(script.shutdowns, script.startups);
    EXPECT_EQ(script.readers_alive, 0);
  }
}

// A rate the playback chain cannot serve (its converter would take gigabytes) fails the
// open; the bounds themselves open.
TEST(OpenMfDecoder, RatesOutsideThePlayedBoundsFailTheOpen) {
  // 1000 and 768000 are the bounds and must open; 1, 999 and 768001 lie outside and must fail.
  for (std::uint32_t rate : {1u, 999u, 1000u, 768000u, 768001u}) {
    SCOPED_TRACE(rate);
    Script script;
    script.type = {rate, 2};
    FakePlatform platform(script);
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder("x.m4a", platform);
    if (rate >= 1000 && rate <= 768000) {
      EXPECT_TRUE(decoder.ok()) << decoder.error();
      continue;
    }
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error(), "[MF] GetCurrentMediaType: unsupported sample rate " + std::to_string(rate) +
                                   " Hz (1000 to 768000 Hz are played)");
    EXPECT_TRUE(capture.lines().empty());
    // The rejected rate still shuts down every start-up that was made.
    EXPECT_EQ(script.shutdowns, script.startups);
  }
}

TEST(OpenMfDecoder, MissingFactsTakeDefaultsAndTheOpeningLineSaysSo) {
  struct Row {
    std::string name;
    AudioOutputType type;
    std::optional<std::uint64_t> duration;
    std::string line;
  };
  // 1,234,567,890 × 100 ns is 123,456.789 ms, logged as 123456. 9,999 × 100 ns is 0.9999 ms,
  // logged as 0, so the value is truncated, not rounded. With nothing stated, 44100 Hz and 2
  // channels are used and the reader's error text goes into the line.
  const std::vector<Row> rows{
      {"all stated", {48000, 1}, 1'234'567'890, "[MF] Opened: 48000Hz, 1ch, 123456ms"},
      {"nothing stated", {std::nullopt, std::nullopt}, std::nullopt,
       "[MF] Opened: 44100Hz, 2ch (no duration: not stated (0xC00D36E6))"},
      {"under a millisecond", {44100, 2}, 9'999, "[MF] Opened: 44100Hz, 2ch, 0ms"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Script script;
    script.type = r.type;
    script.duration_100ns = r.duration;
    FakePlatform platform(script);
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder("x.m4a", platform);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{r.line});
    // duration_ms is present exactly when the reader stated a duration.
    EXPECT_EQ(decoder->duration_ms.has_value(), r.duration.has_value());
  }
}

// Reads are served in this order: data, a gap, data, the end (by flag or by failure), and then
// data that must never be reached.
TEST(ReadMfSamples, GapsKeepGoingAndTheEndOrAFailureLatches) {
  for (bool end_by_failure : {false, true}) {
    SCOPED_TRACE(end_by_failure ? "failure" : "end of stream");
    Script script;
    script.reads.push_back(read_of(false, std::vector<float>{0.5f, -0.5f}));
    script.reads.push_back(read_of(false, std::nullopt));  // a stream tick without data
    script.reads.push_back(read_of(false, std::vector<float>{0.25f, 0.75f}));
    if (end_by_failure) {
      script.reads.push_back(fail("decode failed (0x80004005)"));
    } else {
      // A sample delivered with the end flag is dropped unread.
      script.reads.push_back(read_of(true, std::vector<float>{1.0f, 1.0f}));
    }
    script.reads.push_back(read_of(false, std::vector<float>{9.0f, 9.0f}));  // never reached
    FakePlatform platform(script);
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder("x.m4a", platform);
    ASSERT_TRUE(decoder.ok());

    EXPECT_EQ(read_mf_samples(*decoder), (std::vector<float>{0.5f, -0.5f}));
    // A gap gives nothing but does not set eof, so reading can go on.
    EXPECT_EQ(read_mf_samples(*decoder), std::nullopt);
    EXPECT_FALSE(decoder->eof);
    EXPECT_EQ(next_mf_samples(*decoder), (std::vector<float>{0.25f, 0.75f}));
    // The fourth read ends the stream: the end flag drops its samples, and a failure ends it the
    // same way, and in both cases eof latches.
    EXPECT_EQ(read_mf_samples(*decoder), std::nullopt);
    EXPECT_TRUE(decoder->eof);
    EXPECT_EQ(read_mf_samples(*decoder), std::nullopt);
    EXPECT_EQ(next_mf_samples(*decoder), std::nullopt);
    // Four calls mean the latched end never reads again, so the fifth scripted read is left
    // untouched.
    EXPECT_EQ(script.read_calls, 4);
  }
}

// AAC changes its layout and rate per frame where the stream does. Every block comes in
// the rate and layout of the open, so the file keeps its length and its pitch.
TEST(ReadMfSamples, BlocksOfAnotherLayoutOrRateComeInTheOpensOwn) {
  TempDir dir;
  struct Case {
    const char* name;
    std::initializer_list<testing_support::StreamSegment> segments;
    std::uint16_t channels;
  };
  const Case cases[] = {
      {"mono then stereo", {{44100, 1, 3.0}, {44100, 2, 3.0}}, 1},
      {"44.1 then 48 kHz", {{44100, 2, 3.0}, {48000, 2, 3.0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.file("changes.aac");
    ASSERT_TRUE(testing_support::write_concatenated_stream(path, c.segments, "adts", "-c:a aac -b:a 128k"));
    log::ScopedCapture capture;
    Result<MfDecoder> decoder = open_mf_decoder(path);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    // The decoder takes the rate and layout of the first segment; the later segment is brought to
    // these.
    ASSERT_EQ(decoder->sample_rate, 44100u);
    ASSERT_EQ(decoder->channels, c.channels);
    Drained all;
    while (std::optional<std::vector<float>> block = read_mf_samples(*decoder)) {
      EXPECT_EQ(block->size() % c.channels, 0u);
      all.samples.insert(all.samples.end(), block->begin(), block->end());
    }
    // Six seconds of frames at 44100 Hz. If the 48 kHz half came through unconverted, its 144,000
    // frames per channel would count as about 3.27 s, giving 6.27 s, which is outside the 0.15
    // tolerance.
    EXPECT_NEAR(all.samples.size() / static_cast<double>(c.channels) / 44100, 6.0, 0.15);
    const std::span<const float> out(all.samples);
    // The two checks differ only in the frame offset, 44100 versus 176400, one second into each
    // three-second segment, so a wrong pitch in either half fails.
    EXPECT_TRUE(testing_support::sounds_at(out, c.channels, 44100, 44100, 44100, 440.0)) << "first half";
    EXPECT_TRUE(testing_support::sounds_at(out, c.channels, 44100 * 4, 44100, 44100, 440.0)) << "second half";
  }
}

// Move construction and move assignment into a default decoder must not shut down. The single
// shutdown comes when the last owner leaves the scope, while the reader is still alive, and the
// reader is released afterwards.
TEST(MfDecoder, DroppingShutsDownFirstThenReleasesTheReader) {
  Script script;
  FakePlatform platform(script);
  log::ScopedCapture capture;
  {
    Result<MfDecoder> opened = open_mf_decoder("x.m4a", platform);
    ASSERT_TRUE(opened.ok());
    MfDecoder moved = std::move(opened).value();
    MfDecoder target;
    target = std::move(moved);
    EXPECT_EQ(script.shutdowns, 0);
  }
  EXPECT_EQ(script.startups, 1);
  EXPECT_EQ(script.shutdowns, 1);
  EXPECT_TRUE(script.reader_alive_at_shutdown);
  EXPECT_EQ(script.readers_alive, 0);
}

}  // namespace
}  // namespace lumirel
