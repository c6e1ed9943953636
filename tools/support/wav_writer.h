#pragma once
// Writes what a tool recorded from the virtual device: two channels of 32-bit integer
// PCM in a canonical RIFF/WAVE file.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace lumirel::tools {

inline void put_u16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

inline void put_u32(std::ofstream& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// False when the file cannot be written or the data does not fit a WAV's 32-bit sizes.
inline bool write_wav_s32(const std::string& path, std::span<const std::int32_t> samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const std::uint64_t data_bytes = samples.size() * 4ull;
  if (data_bytes > 0xFFFFFFFFull - 36) return false;
  out.write("RIFF", 4);
  put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
  out.write("WAVEfmt ", 8);
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, 2);
  put_u32(out, rate);
  put_u32(out, rate * 8);
  put_u16(out, 8);
  put_u16(out, 32);
  out.write("data", 4);
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  for (std::int32_t s : samples) put_u32(out, static_cast<std::uint32_t>(s));
  return static_cast<bool>(out);
}

}  // namespace lumirel::tools
