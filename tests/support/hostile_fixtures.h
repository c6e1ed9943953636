#pragma once
// Small files of shapes that broke the decoders: lengths and tags stated far beyond
// what the file holds, streams that change their layout or rate in the middle.
// Written at test time, byte by byte or through FFmpeg's command-line tool.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace lumirel::testing_support {

// The 59-byte WAV: a PCM format chunk and a LIST/INFO chunk whose one entry states a
// length near 2^31 and holds three bytes; no data chunk.
std::string oversized_info_tag_wav();

// An RF64 WAV of 16-bit mono PCM at `rate` whose ds64 chunk states `stated_frames`,
// holding `frames_held` frames of silence.
std::string rf64_wav(std::uint32_t rate, std::uint64_t stated_frames, std::uint32_t frames_held);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// One segment of a generated stream: a sine of `hz` for `seconds`.
struct StreamSegment {
  std::uint32_t rate;
  std::uint16_t channels;
  double seconds;
  double hz = 440.0;
};

// Encodes each segment on its own with `codec_args` into the container `format`
// ("adts", "ogg") and writes them one after the other into `path`: an ADTS file whose
// frames change layout or rate, or a chained Ogg stream. Fails the test on an error.
bool write_concatenated_stream(const std::filesystem::path& path, std::initializer_list<StreamSegment> segments,
                               const std::string& format, const std::string& codec_args);

}  // namespace lumirel::testing_support
