/*
 * Checks that read_analysis_window turns an audio file into one mono window of samples, and that
 * analyze_audio_file turns that window into a pitch result or an error text. Each test builds its
 * inputs in a TempDir, either written directly as WAV or made by FFmpeg, and then compares the
 * window with the file's own frames averaged over both channels. Where the window sits depends on
 * whether the decoder states a frame count, which stated_frames reads through the same
 * FileByteSource, MediaSourceStream and open_audio_decoder chain. Seeking straight to the window
 * and decoding from the start must give the same samples, and failures must come back as Result
 * errors, not as printed lines.
 */
#include "pitch/analysis_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/media_source_stream.h"
#include "common/log.h"
#include "pitch/analyzer.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::encode_audio;
using testing_support::generate_audio;
using testing_support::make_sine;
using testing_support::PcmBuffer;
using testing_support::read_wav;
using testing_support::run_ffmpeg;
using testing_support::TempDir;
using testing_support::WavFormat;
using testing_support::write_wav;

// Wraps a path in single quotes because run_ffmpeg takes one command string that a shell parses,
// as the redirection in the piped case shows, so a path with spaces stays a single argument.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// 440 Hz for the first ten seconds, 432 Hz after (commas escaped for the filter graph).
const char* kTwoToneExpression = "if(lt(t\\,10)\\,0.5*sin(2*PI*440*t)\\,0.5*sin(2*PI*432*t))";

// Returns the length the container states, or nullopt when it states none. The checks use EXPECT
// rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
std::optional<std::uint64_t> stated_frames(const std::filesystem::path& path) {
  auto file = FileByteSource::open(path);
  EXPECT_TRUE(file.ok());
  auto stream = MediaSourceStream::create(std::move(file).value());
  EXPECT_TRUE(stream.ok());
  // substr(1) drops the dot, so "two_tones.flac" passes "flac" as the format hint.
  auto decoder = open_audio_decoder(std::move(stream).value(), path.extension().string().substr(1));
  EXPECT_TRUE(decoder.ok()) << decoder.error();
  return decoder->n_frames;
}

// The same random stereo data goes out as four WAV sample formats and two FLAC depths, and every
// window sample must exactly equal the mean of that frame's two channels.
TEST(AnalysisWindow, SampleFormatsReadAtTheirScales) {
  TempDir dir;
  PcmBuffer pcm;
  pcm.sample_rate = 44100;
  pcm.channels = 2;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
  pcm.samples.resize(2 * 3000);
  for (float& v : pcm.samples) v = uniform(random);
  // At frame 0, +1 and -1 must average to exactly 0 in every format, which tests both ends of each
  // scale.
  pcm.samples[0] = 1.0f;  // full scale on the left, its negative on the right
  pcm.samples[1] = -1.0f;

  struct Case {
    const char* name;
    WavFormat wav;
    const char* encoded;  // FFmpeg options for a FLAC made from the WAV, or null
  } cases[] = {
      {"s16 wav", WavFormat::s16, nullptr},     {"s24 wav", WavFormat::s24, nullptr},
      {"s32 wav", WavFormat::s32, nullptr},     {"f32 wav", WavFormat::f32, nullptr},
      {"16-bit flac", WavFormat::s16, "-c:a flac"}, {"24-bit flac", WavFormat::s24, "-c:a flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path wav = dir.file("source.wav");
    write_wav(wav, pcm, c.wav);
    std::filesystem::path path = wav;
    if (c.encoded) {
      path = dir.file("encoded.flac");
      ASSERT_TRUE(run_ffmpeg("-i " + quoted(wav) + " " + c.encoded + " " + quoted(path)));
    }
    // The WAV is read back because quantising to s16 or s24 changes the values. FLAC is lossless,
    // so the same stored values hold for the encoded cases.
    PcmBuffer stored = read_wav(wav);  // the file's values at the same scales
    Result<AnalysisWindow> window = read_analysis_window(path.string(), 10.0);
    ASSERT_TRUE(window.ok()) << window.error();
    EXPECT_EQ(window->sample_rate, 44100u);
    // 3000 frames at 44100 Hz is about 0.068 s, far under the 10 s limit, so the whole file is the
    // window.
    ASSERT_EQ(window->samples.size(), 3000u);
    for (std::size_t i = 0; i < 3000; ++i) {
      float expected = (stored.samples[2 * i] + stored.samples[2 * i + 1]) / 2.0f;
      // Exact equality, so any scaling difference between the reader and the fixture fails the
      // test.
      ASSERT_EQ(window->samples[i], expected) << "frame " << i;
    }
  }
}

// For u8 and f64 WAVs the window read succeeds but yields no samples, and the analyzer then
// reports too little audio instead of a decode error.
TEST(AnalysisWindow, FormatsTheAnalyzerDoesNotReadGiveNotEnoughAudio) {
  TempDir dir;
  PcmBuffer tone = make_sine(440.0, 2.0, 44100, 2);
  std::filesystem::path u8 = dir.file("tone8.wav");
  write_wav(u8, tone, WavFormat::u8);
  std::filesystem::path f64 = dir.file("tone64.wav");
  ASSERT_TRUE(encode_audio(f64, tone, "-c:a pcm_f64le"));
  for (const auto& path : {u8, f64}) {
    SCOPED_TRACE(path.filename().string());
    Result<AnalysisWindow> window = read_analysis_window(path.string(), 10.0);
    ASSERT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(window->samples.empty());
    Result<PitchAnalysis> analysis = analyze_audio_file(path.string(), 10.0);
    ASSERT_FALSE(analysis.ok());
    EXPECT_EQ(analysis.error(), "Not enough audio data for analysis");
  }
}

// The file plays 440 Hz for 0–10 s and 432 Hz for 10–30 s. With a stated length and a 10 s limit,
// the window starts at (30 − 10) / 2 = 10 s and hears only 432 Hz. Without a stated length it
// starts at 0 and hears only 440 Hz.
TEST(AnalysisWindow, WindowSitsInTheMiddleOnlyWhenTheLengthIsStated) {
  TempDir dir;
  std::filesystem::path flac = dir.file("two_tones.flac");
  std::filesystem::path wav = dir.file("two_tones.wav");
  std::filesystem::path piped = dir.file("piped.flac");  // written without its length
  ASSERT_TRUE(generate_audio(flac, kTwoToneExpression, 30.0, 44100, 2, "-c:a flac"));
  ASSERT_TRUE(generate_audio(wav, kTwoToneExpression, 30.0, 44100, 2, "-c:a pcm_s16le"));
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i 'aevalsrc=" + std::string(kTwoToneExpression) +
                         ":s=44100:c=stereo' -t 30 -c:a flac -f flac pipe:1 > " + quoted(piped)));
  // 30 × 44100 = 1,323,000 frames. These asserts confirm which files state their length before any
  // placement is tested.
  ASSERT_EQ(stated_frames(flac), 30u * 44100u);
  ASSERT_EQ(stated_frames(wav), 30u * 44100u);
  ASSERT_EQ(stated_frames(piped), std::nullopt);

  struct Case {
    std::filesystem::path path;
    double max_seconds;
    const char* nearest;
  } cases[] = {
      {flac, 10.0, "Verdi-Stimmung (432 Hz)"},
      {wav, 10.0, "Verdi-Stimmung (432 Hz)"},
      {piped, 10.0, "ISO Standard (440 Hz)"},
      // A window longer than the file starts at the beginning: two thirds at 432 Hz.
      {flac, 40.0, "Verdi-Stimmung (432 Hz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.max_seconds));
    Result<PitchAnalysis> analysis = analyze_audio_file(c.path.string(), c.max_seconds);
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    EXPECT_EQ(analysis->nearest_tuning, c.nearest);
  }

  // The middle window starts exactly at 10 s: its first 4096 samples are all 432 Hz,
  // equal to the file's own frames from there.
  Result<AnalysisWindow> middle = read_analysis_window(wav.string(), 10.0);
  ASSERT_TRUE(middle.ok());
  PcmBuffer all = read_wav(wav);
  // 441000 is 10 s × 44100 Hz. The size check must come first so that the indexing below stays
  // inside the window.
  ASSERT_GE(middle->samples.size(), 441000u);
  for (std::size_t i = 0; i < 4096; ++i) {
    std::size_t frame = 441000 + i;
    ASSERT_EQ(middle->samples[i], (all.samples[2 * frame] + all.samples[2 * frame + 1]) / 2.0f) << i;
  }
  Result<AnalysisWindow> whole = read_analysis_window(flac.string(), 40.0);
  ASSERT_TRUE(whole.ok());
  // A 40 s limit on a 30 s file returns exactly the file's frames, with no padding.
  EXPECT_EQ(whole->samples.size(), 30u * 44100u);
}

// Seeking to the window and decoding from frame 0 must yield identical samples. The rising chirp
// plus a fixed tone makes any offset between the two show up as different values.
TEST(AnalysisWindow, SeekingToTheWindowYieldsTheSameSamples) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* codec;
    double seconds;
    double max_seconds;
  } cases[] = {
      {"default frames", "-c:a flac", 60.0, 10.0},
      {"small frames, odd window", "-c:a flac -frame_size 1152", 40.0, 7.3},
      {"24-bit", "-c:a flac -sample_fmt s32", 25.0, 10.0},
  };
  // The cases cover the default block size, 1152-frame blocks with a 7.3 s window that starts
  // partway into a block, and 24-bit audio stored as s32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = dir.file("long.flac");
    ASSERT_TRUE(generate_audio(path, "0.3*sin(2*PI*(220+5*t)*t)+0.1*sin(2*PI*1234*t)", c.seconds, 44100, 2,
                               c.codec));
    Result<AnalysisWindow> sought = read_analysis_window(path.string(), c.max_seconds, WindowRead::seek_when_exact);
    Result<AnalysisWindow> through = read_analysis_window(path.string(), c.max_seconds, WindowRead::from_start);
    ASSERT_TRUE(sought.ok()) << sought.error();
    ASSERT_TRUE(through.ok()) << through.error();
    // A nonzero first_decoded_frame shows the sought read really skipped ahead, so the comparison
    // is not trivially between two reads from the start.
    EXPECT_GT(sought->first_decoded_frame, 0u);
    EXPECT_EQ(through->first_decoded_frame, 0u);
    EXPECT_EQ(sought->sample_rate, through->sample_rate);
    ASSERT_EQ(sought->samples.size(), through->samples.size());
    EXPECT_TRUE(sought->samples == through->samples);
  }
}

// Each variant must still read as 440 Hz. These are a cover image alongside the audio, no
// extension, an upper-case extension, FLAC content named .wav, and one channel at 192 kHz in 24
// bits.
TEST(AnalyzeAudioFile, NamesAndContainersThatAnalyse) {
  TempDir dir;
  std::filesystem::path cover = dir.file("cover.png");
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + quoted(cover)));
  std::filesystem::path plain = dir.file("plain.flac");
  ASSERT_TRUE(generate_audio(plain, "0.5*sin(2*PI*440*t)", 3.0, 44100, 2, "-c:a flac"));
  std::filesystem::path with_cover = dir.file("with_cover.flac");
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(plain) + " -i " + quoted(cover) +
                         " -map 0 -map 1 -c:a copy -c:v png -disposition:v attached_pic " + quoted(with_cover)));
  std::filesystem::copy_file(plain, dir.file("no_extension"));
  std::filesystem::copy_file(plain, dir.file("UPPER.FLAC"));
  std::filesystem::copy_file(plain, dir.file("mislabelled.wav"));
  std::filesystem::path mono = dir.file("mono_192k.wav");
  ASSERT_TRUE(generate_audio(mono, "0.5*sin(2*PI*440*t)", 3.0, 192000, 1, "-c:a pcm_s24le"));

  for (const char* name : {"with_cover.flac", "no_extension", "UPPER.FLAC", "mislabelled.wav", "mono_192k.wav"}) {
    SCOPED_TRACE(name);
    Result<PitchAnalysis> analysis = analyze_audio_file(dir.file(name).string(), 10.0);
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    EXPECT_NEAR(analysis->kammerton_hz, 440.0, 0.1);
    EXPECT_EQ(analysis->nearest_tuning, "ISO Standard (440 Hz)");
  }
}

TEST(AnalyzeAudioFile, FailureTexts) {
  TempDir dir;
  std::filesystem::path junk = dir.file("junk.wav");
  {
    std::ofstream out(junk, std::ios::binary);
    std::mt19937 random(1);
    // A byte is zero unless the low seven bits of a draw are all zero, so about 1 in 128 bytes is
    // random. The result is mostly zeros with no valid header.
    for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(random() & 0x7f ? 0 : random()));
  }
  std::filesystem::path image = dir.file("picture.png");
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i color=c=blue:s=16x16 -frames:v 1 " + quoted(image)));
  std::filesystem::path silence = dir.file("silence.flac");
  ASSERT_TRUE(generate_audio(silence, "0", 2.0, 44100, 2, "-c:a flac"));
  std::filesystem::path short_tone = dir.file("short.wav");
  // A duration of 4095 samples is one short of the 4096 the analyzer needs for a single frame.
  write_wav(short_tone, make_sine(440.0, 4095.0 / 44100.0, 44100, 1));

  struct Case {
    std::filesystem::path path;
    std::string text;  // exact, or a prefix when it ends with ": "
  } cases[] = {
      {dir.file("missing.flac"), "Cannot open file: No such file or directory"},
      {junk, "Probe error: "},
      {image, "No track"},
      {silence, "No pitched content detected"},
      {short_tone, "Not enough audio data for analysis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    // Captures log output, so the check below can prove that nothing went to the error stream.
    log::ScopedCapture capture;
    Result<PitchAnalysis> analysis = analyze_audio_file(c.path.string(), 10.0);
    ASSERT_FALSE(analysis.ok());
    if (c.text.ends_with(": ")) {
      // rfind at position 0 is a starts-with test, and the size check then requires some detail
      // after the prefix.
      EXPECT_EQ(analysis.error().rfind(c.text, 0), 0u) << analysis.error();
      EXPECT_GT(analysis.error().size(), c.text.size());
    } else {
      EXPECT_EQ(analysis.error(), c.text);
    }
    EXPECT_TRUE(capture.err_lines().empty());  // failures are returned, not printed
  }
}

}  // namespace
}  // namespace lumirel
