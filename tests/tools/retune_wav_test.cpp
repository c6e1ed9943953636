// The retune_wav tool: a file it writes as it goes carries the sizes of what it wrote,
// holds what the playback chain makes of the input, and a pipe gets the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/media_source_stream.h"
#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "pitch/pitch_shifter.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

constexpr const char* kRetuneWav = LUMIREL_BINARY_DIR "/retune_wav";
constexpr std::uint32_t kInRate = 44100;
constexpr std::uint32_t kOutRate = 192000;
constexpr std::size_t kHeaderBytes = 44;

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// Three seconds of 16-bit stereo 44.1 kHz, a different tone in each channel.
std::string input_wav() {
  const std::uint32_t frames = 3 * kInRate;
  std::string s = "RIFF";
  put32(s, 36 + frames * 4);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, 2);
  put32(s, kInRate);
  put32(s, kInRate * 4);
  put16(s, 4);
  put16(s, 16);
  s += "data";
  put32(s, frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kInRate;
    put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t))));
    put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * t))));
  }
  return s;
}

// The chain the tool runs with its defaults on stereo input (no widening, the pulses
// off), block by block as the decoder hands them out: the bytes after the header.
std::string chain_output(const std::filesystem::path& in) {
  auto file = FileByteSource::open(in);
  if (!file) return "open: " + file.error();
  auto stream = MediaSourceStream::create(std::move(file).value());
  if (!stream) return "stream: " + stream.error();
  auto decoder = open_audio_decoder(std::move(stream).value(), "wav");
  if (!decoder) return "decoder: " + decoder.error();
  auto shifter = create_pitch_shifter(13.3, decoder->channels, decoder->sample_rate);
  if (!shifter) return "shifter: " + shifter.error();
  auto resampler = create_resampler(decoder->sample_rate, kOutRate, 2);
  if (!resampler) return "resampler: " + resampler.error();

  std::string bytes;
  std::vector<std::int32_t> out;
  const auto append = [&](const std::vector<std::int32_t>& shifted, bool last) {
    out.clear();
    resampler->process(shifted, out);
    if (last) resampler->flush(out);
    bytes.append(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(std::int32_t));
  };
  for (;;) {
    auto got = decoder->read_packet();
    if (!got) return "read: " + got.error();
    const bool end = !*got;
    if (end ? !decoder->send_end_of_stream() : !decoder->send_packet()) return "send failed";
    for (;;) {
      auto buffer = decoder->receive_buffer();
      if (!buffer) return "receive: " + buffer.error();
      if (!*buffer) break;
      auto samples = convert_buffer_to_i32(**buffer);
      if (!samples) return "convert: " + samples.error();
      append(shift_pitch(*shifter, *samples), false);
    }
    if (end) break;
  }
  append(flush_pitch_shifter(*shifter), true);
  return bytes;
}

TEST(RetuneWavTest, FileHeaderCountsTheBytesWrittenAndTheDataIsTheChainsOutput) {
  testing_support::TempDir dir;
  const auto in = dir.file("in.wav");
  const auto out = dir.file("out.wav");
  testing_support::write_file(in, input_wav());
  std::string log;
  ASSERT_EQ(testing_support::run_program({kRetuneWav, in.string(), out.string()}, &log), 0) << log;

  const std::string wav = testing_support::read_file(out);
  ASSERT_GT(wav.size(), kHeaderBytes);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(get32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.compare(36, 4, "data"), 0);
  EXPECT_EQ(get32(wav, 40), wav.size() - kHeaderBytes);
  EXPECT_EQ(get32(wav, 24), kOutRate);
  // About 3 s at 192 kHz, 8 bytes a frame: the chain's delay is flushed, not dropped.
  EXPECT_NEAR(static_cast<double>(wav.size() - kHeaderBytes) / (8.0 * kOutRate), 3.0, 0.05);

  const std::string expected = chain_output(in);
  ASSERT_EQ(expected.size(), wav.size() - kHeaderBytes) << expected.substr(0, 200);
  EXPECT_TRUE(wav.compare(kHeaderBytes, std::string::npos, expected) == 0);

  // Into a pipe, which cannot seek back to the header: the same samples, the largest
  // sizes the header holds, and success.
  const auto piped = dir.file("piped.wav");
  const std::string command = "set -o pipefail; '" + std::string(kRetuneWav) + "' '" + in.string() +
                              "' /dev/stdout | cat >'" + piped.string() + "'";
  ASSERT_EQ(testing_support::run_program({"bash", "-c", command}, &log), 0) << log;
  const std::string streamed = testing_support::read_file(piped);
  ASSERT_EQ(streamed.size(), wav.size());
  EXPECT_EQ(get32(streamed, 4), 0xFFFFFFF7u);
  EXPECT_EQ(get32(streamed, 40), 0xFFFFFFD3u);
  EXPECT_TRUE(streamed.compare(kHeaderBytes, std::string::npos, wav, kHeaderBytes) == 0);
}

}  // namespace
}  // namespace lumirel
