/*
 * Builds test audio files: make_sine fills an interleaved float buffer, write_wav turns it into a
 * RIFF/WAVE file in one of five sample formats, and read_wav parses such a file back into floats.
 * encode_audio and generate_audio pass the work to the ffmpeg command-line tool through
 * run_ffmpeg, with paths and filter text shell-quoted. encode_audio goes through a temporary float
 * WAV next to the target. The last three functions read, truncate or make up raw bytes to produce
 * damaged inputs.
 */
#include "support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace lumirel::testing_support {
namespace {

// Bytes are written low byte first whatever the host's byte order is; put_u32 does the same over
// four bytes.
void put_u16(std::ofstream& f, std::uint16_t v) {
  char b[2] = {char(v & 0xff), char(v >> 8)};
  f.write(b, 2);
}
void put_u32(std::ofstream& f, std::uint32_t v) {
  char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  f.write(b, 4);
}

// Wraps the string in single quotes for the shell, and an embedded quote becomes '\'' (close,
// escaped quote, reopen), so a path such as it's.ogg reaches ffmpeg as one argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

PcmBuffer make_sine(double hz, double seconds, std::uint32_t sample_rate, std::uint16_t channels,
                    double amplitude) {
  PcmBuffer pcm;
  pcm.sample_rate = sample_rate;
  pcm.channels = channels;
  // The frame count is rounded, not truncated, so a product such as 4409.9999 gives 4410 frames
  // rather than 4409.
  auto frames = static_cast<std::size_t>(std::llround(seconds * sample_rate));
  pcm.samples.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase comes from the frame index each time instead of being accumulated, so it does not
    // drift over long buffers; every channel of a frame gets the same value.
    float v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / sample_rate));
    for (std::uint16_t c = 0; c < channels; ++c) pcm.samples[i * channels + c] = v;
  }
  return pcm;
}

void write_wav(const std::filesystem::path& path, const PcmBuffer& pcm, WavFormat format) {
  // Tag 1 marks integer PCM and 3 marks IEEE float, which is the tag read_wav checks for float
  // data.
  std::uint16_t bits = 16, tag = 1;
  switch (format) {
    case WavFormat::u8: bits = 8; break;
    case WavFormat::s16: bits = 16; break;
    case WavFormat::s24: bits = 24; break;
    case WavFormat::s32: bits = 32; break;
    case WavFormat::f32: bits = 32; tag = 3; break;
  }
  std::uint32_t bytes_per_sample = bits / 8;
  std::uint32_t data_bytes = static_cast<std::uint32_t>(pcm.samples.size() * bytes_per_sample);
  std::ofstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  f.write("RIFF", 4);
  // The RIFF size is the data plus 36: the 4 bytes of "WAVE", the 8-byte fmt chunk head, its
  // 16-byte body and the 8-byte data head.
  put_u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);
  put_u16(f, tag);
  put_u16(f, pcm.channels);
  put_u32(f, pcm.sample_rate);
  // Byte rate and block align: at 48000 Hz stereo s16 this gives 48000*2*2 = 192000 bytes per
  // second and 4 bytes per frame.
  put_u32(f, pcm.sample_rate * pcm.channels * bytes_per_sample);
  put_u16(f, static_cast<std::uint16_t>(pcm.channels * bytes_per_sample));
  put_u16(f, bits);
  f.write("data", 4);
  put_u32(f, data_bytes);
  for (float s : pcm.samples) {
    // Clamping before scaling keeps every integer conversion below in range, whatever the float
    // held.
    double x = std::clamp(double(s), -1.0, 1.0);
    switch (format) {
      case WavFormat::u8: {
        // u8 is offset binary: 0.0 becomes 128, -1.0 becomes 1 and +1.0 becomes 255.
        char b = char(std::uint8_t(std::lround(x * 127.0) + 128));
        f.write(&b, 1);
        break;
      }
      // Scaling by 32767 maps +1.0 to 32767 and -1.0 to -32767, and the unsigned cast keeps the
      // two's-complement bits for put_u16.
      case WavFormat::s16: put_u16(f, std::uint16_t(std::int16_t(std::lround(x * 32767.0)))); break;
      case WavFormat::s24: {
        std::int32_t v = std::int32_t(std::lround(x * 8388607.0));
        char b[3] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff)};
        f.write(b, 3);
        break;
      }
      case WavFormat::s32: put_u32(f, std::uint32_t(std::int32_t(std::llround(x * 2147483647.0)))); break;
      case WavFormat::f32: {
        float v = float(x);
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        put_u32(f, u);
        break;
      }
    }
  }
}

bool run_ffmpeg(const std::string& args) {
  // -nostdin keeps ffmpeg from reading the test's standard input and -y overwrites an existing
  // output; only an exit status of 0 counts as success.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
  return std::system(cmd.c_str()) == 0;
}

bool encode_audio(const std::filesystem::path& path, const PcmBuffer& pcm, const std::string& codec_args) {
  std::filesystem::path wav = path;
  wav += ".src.wav";
  // A float source keeps the buffer unquantised, and the temporary file is removed whether or not
  // ffmpeg succeeds.
  write_wav(wav, pcm, WavFormat::f32);
  bool ok = run_ffmpeg("-i " + quote(wav.string()) + " " + codec_args + " " + quote(path.string()));
  std::filesystem::remove(wav);
  if (!ok) ADD_FAILURE() << "ffmpeg could not encode " << path;
  return ok;
}

bool generate_audio(const std::filesystem::path& path, const std::string& expression, double seconds,
                    std::uint32_t sample_rate, std::uint16_t channels, const std::string& codec_args) {
  std::string exprs = expression;
  // aevalsrc takes one expression per channel separated by '|', so three channels give "e|e|e".
  for (std::uint16_t c = 1; c < channels; ++c) exprs += "|" + expression;
  std::string src = "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(sample_rate) +
                    ":d=" + std::to_string(seconds);
  bool ok = run_ffmpeg("-f lavfi -i " + quote(src) + " " + codec_args + " " + quote(path.string()));
  if (!ok) ADD_FAILURE() << "ffmpeg could not generate " << path;
  return ok;
}

PcmBuffer read_wav(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Little-endian readers at a byte offset; u32 joins two u16 reads.
  auto u16 = [&](std::size_t o) { return std::uint16_t(std::uint8_t(bytes[o]) | std::uint8_t(bytes[o + 1]) << 8); };
  auto u32 = [&](std::size_t o) { return std::uint32_t(u16(o)) | std::uint32_t(u16(o + 2)) << 16; };
  PcmBuffer pcm;
  // A file shorter than a RIFF head, or one not starting with "RIFF", gives an empty buffer with
  // the default rate and channel count rather than an error.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return pcm;
  // Chunks begin after the 12-byte RIFF head ("RIFF", size, "WAVE"); the "WAVE" tag is not
  // checked.
  std::size_t pos = 12;
  std::uint16_t tag = 1, bits = 16;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t len = u32(pos + 4);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
      tag = u16(pos + 8);
      pcm.channels = u16(pos + 10);
      pcm.sample_rate = u32(pos + 12);
      bits = u16(pos + 22);
      // For the extensible format tag 0xFFFE with a 40-byte fmt body, the real format code sits at
      // body offset 24, so float data stored that way is still read as float.
      if (tag == 0xFFFE && len >= 40) tag = u16(pos + 32);
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      // The length is capped at the end of the file, so a header that claims more than was written
      // yields only the whole samples that are present.
      std::size_t end = std::min<std::size_t>(bytes.size(), pos + 8 + std::size_t(len));
      std::size_t width = bits / 8;
      for (std::size_t o = pos + 8; o + width <= end; o += width) {
        double v = 0;
        if (tag == 3 && bits == 32) {
          float x;
          std::memcpy(&x, &bytes[o], 4);
          v = x;
        } else if (bits == 16) {
          v = std::int16_t(u16(o)) / 32768.0;
        } else if (bits == 24) {
          // Shifting left by 8 and then arithmetically right sign-extends the 24-bit value, so
          // bytes FF FF FF give -1.
          std::int32_t x = std::int32_t(u16(o) | std::uint32_t(std::uint8_t(bytes[o + 2])) << 16) << 8 >> 8;
          v = x / 8388608.0;
        } else if (bits == 32) {
          v = std::int32_t(u32(o)) / 2147483648.0;
        } else if (bits == 8) {
          // This is the inverse of write_wav's u8 case with 128 as zero, so 255 reads back as
          // 127/128.
          v = (std::uint8_t(bytes[o]) - 128) / 128.0;
        }
        pcm.samples.push_back(float(v));
      }
      // Only the first data chunk is read, and any chunks after it are ignored.
      break;
    }
    // Chunks are padded to an even length, so an odd len skips one extra byte.
    pos += 8 + len + (len & 1);
  }
  return pcm;
}

namespace {
std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

std::size_t flac_audio_offset(const std::filesystem::path& flac) {
  const std::string bytes = read_whole_file(flac);
  // "fLaC", then blocks of a 4-byte head (last-block bit, type, 24-bit length) and body.
  std::size_t at = 4;
  // Walks the block heads from just past the 4-byte marker, adding each head and its 24-bit
  // length, until a block has the last-block bit set. For example, a single 34-byte block marked
  // last gives 4+4+34 = 42. The marker itself is not checked.
  for (bool last = false; !last;) {
    // A head that would run past the end of the file throws instead of being read out of range.
    if (at + 4 > bytes.size()) throw std::runtime_error("not a FLAC file: " + flac.string());
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
    last = (byte(at) & 0x80) != 0;
    at += 4 + ((byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3));
  }
  return at;
}

void write_cut_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes) {
  const std::string whole = read_whole_file(from);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  // Asking for more bytes than the file holds copies the whole file.
  out.write(whole.data(), static_cast<std::streamsize>(std::min(bytes, whole.size())));
}

void write_noise_file(const std::filesystem::path& path, std::size_t bytes) {
  std::string noise(bytes, '\0');
  std::uint32_t x = 12345;
  // Each byte is the top 8 bits of a 32-bit linear congruential step from a fixed seed, so the
  // same size always gives the same bytes.
  for (char& b : noise) b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

}  // namespace lumirel::testing_support
