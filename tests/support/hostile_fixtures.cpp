/*
 * Builds malformed RIFF and RF64 WAV images in memory from little-endian field writers, and joins
 * separately encoded FFmpeg segments into one file by plain byte concatenation.
 */
#include "support/hostile_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/audio_fixtures.h"

namespace lumirel::testing_support {
namespace {

// Little-endian, low byte first: u16(0x0102) appends 0x02 then 0x01.
void u16(std::string& s, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 24-byte "fmt " chunk (8-byte header, 16-byte body); at 8000 Hz the bytes per second are 8000 *
// 2 = 16000, two bytes per mono 16-bit frame.
std::string pcm16_mono_format(std::uint32_t rate) {
  std::string fmt = "fmt ";
  u32(fmt, 16);
  u16(fmt, 1);         // PCM
  u16(fmt, 1);         // mono
  u32(fmt, rate);
  u32(fmt, rate * 2);  // bytes per second
  u16(fmt, 2);         // block align
  u16(fmt, 16);        // bits
  return fmt;
}

}  // namespace

std::string oversized_info_tag_wav() {
  std::string body = "WAVE" + pcm16_mono_format(8000);
  std::string list = "INFO";
  list += "INAM";
  u32(list, 0x7FFFFF00);  // the entry's stated length
  list += "abc";
  body += "LIST";
  u32(body, 0x7FFFFFF0);  // room for the entry, as far as the chunk says
  body += list;
  std::string file = "RIFF";
  // The RIFF size counts what follows it: 51 bytes, so the file is 59; the LIST and entry sizes
  // far exceed that.
  u32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

std::string rf64_wav(std::uint32_t rate, std::uint64_t stated_frames, std::uint32_t frames_held) {
  std::string ds64 = "ds64";
  u32(ds64, 28);
  u64(ds64, 0xFFFFFFFFFFFFull);    // RIFF size
  // Two bytes per frame: stated_frames 1000000 claims 2000000 data bytes while frames_held 10
  // appends only 20.
  u64(ds64, stated_frames * 2);    // data size
  u64(ds64, stated_frames);        // sample count
  u32(ds64, 0);                    // no table
  std::string body = "WAVE" + ds64 + pcm16_mono_format(rate) + "data";
  // Both 32-bit size fields of 0xFFFFFFFF defer to ds64, which precedes the format chunk here.
  u32(body, 0xFFFFFFFF);           // the size is in ds64
  body.append(std::size_t{frames_held} * 2, '\0');
  std::string file = "RF64";
  u32(file, 0xFFFFFFFF);
  return file + body;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool write_concatenated_stream(const std::filesystem::path& path, std::initializer_list<StreamSegment> segments,
                               const std::string& format, const std::string& codec_args) {
  std::string joined;
  int n = 0;
  for (const StreamSegment& s : segments) {
    // Each segment is encoded to a temporary path.partN beside the target, read back and removed.
    const std::filesystem::path part = path.string() + ".part" + std::to_string(n);
    // Each Ogg link needs a serial of its own, as a chained stream has.
    const std::string serial = format == "ogg" ? " -serial_offset " + std::to_string(1000 * (n + 1)) : "";
    const std::string source = "aevalsrc=exprs='0.5*sin(2*PI*" + std::to_string(s.hz) + "*t)':s=" +
                               std::to_string(s.rate) + ":c=" + (s.channels == 1 ? "mono" : "stereo") +
                               ":d=" + std::to_string(s.seconds);
    // A failing segment returns before anything is written to `path`.
    if (!run_ffmpeg("-f lavfi -i \"" + source + "\" " + codec_args + serial + " -f " + format + " " + part.string())) {
      ADD_FAILURE() << "cannot encode segment " << n;
      return false;
    }
    std::ifstream in(part, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(part);
    ++n;
  }
  // The concatenation is byte for byte: no container header is rewritten, so each segment keeps
  // its own.
  write_bytes(path, joined);
  return true;
}

}  // namespace lumirel::testing_support
