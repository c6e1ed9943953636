#pragma once
// The m4a/aac reader (the name is the design's; on Linux it runs on FFmpeg, through the
// source reader of src/platform/media/). m4a and aac files through the source reader: opened by path, first audio stream,
// 32-bit float output at the file's rate and channel count, handed out one sample
// (a block of interleaved floats) at a time. No seeking. Each decoder starts the media
// platform for itself and shuts it down when it is dropped, so decoders can be opened
// and dropped independently on any thread; a decoder itself belongs to one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/format_adapter.h"
#include "common/result.h"
#include "platform/media/source_reader.h"

namespace lumirel {

inline constexpr std::string_view kMfStartupFailed = "[MF] Startup failed: ";
inline constexpr std::string_view kMfCannotOpenFile = "[MF] Cannot open file: ";
inline constexpr std::string_view kMfDeselectStreams = "[MF] Deselect streams: ";
inline constexpr std::string_view kMfSelectAudioStream = "[MF] Select audio stream: ";
inline constexpr std::string_view kMfSetCurrentMediaType = "[MF] SetCurrentMediaType: ";
inline constexpr std::string_view kMfGetCurrentMediaType = "[MF] GetCurrentMediaType: ";

inline constexpr std::uint32_t kMfDefaultSampleRate = 44100;
inline constexpr std::uint16_t kMfDefaultChannels = 2;

struct MfDecoder {
  MfDecoder() = default;
  MfDecoder(MfDecoder&& other) noexcept;
  MfDecoder& operator=(MfDecoder&& other) noexcept;
  MfDecoder(const MfDecoder&) = delete;
  MfDecoder& operator=(const MfDecoder&) = delete;
  ~MfDecoder();  // release_mf_reader

  std::unique_ptr<SourceReader> reader;
  std::uint32_t sample_rate = kMfDefaultSampleRate;
  std::uint16_t channels = kMfDefaultChannels;
  std::optional<std::uint64_t> duration_ms;
  bool eof = false;  // set at the end or after a failed read; never cleared

  // The platform this decoder started, until it is shut down.
  MediaPlatform* started_platform = nullptr;
  // Brings samples of another rate or channel count to the open's; made at the open.
  std::optional<FormatAdapter> adapter;
};

// Opens `path` and prints "[MF] Opened: {rate}Hz, {ch}ch, {ms}ms" (or, without a
// duration, "[MF] Opened: {rate}Hz, {ch}ch (no duration: {e})"). Fails with one of
// the "[MF] …: {e}" texts above and prints nothing then (a rate outside the bounds of
// audio/source_rate.h fails as "[MF] GetCurrentMediaType: …"); whatever failed after the
// start-up, the platform is shut down exactly once before returning.
Result<MfDecoder> open_mf_decoder(const std::filesystem::path& path,
                                  MediaPlatform& platform = ffmpeg_media_platform());

// The next block of interleaved floats at the decoder's `sample_rate` and `channels`
// (a block the reader delivered in another rate or layout is brought to those), or
// nothing: at the end or after a failure (eof set; later reads return nothing at once)
// or after a read that delivered no data (eof clear; a later read may deliver again).
// What the rate conversion still held comes out as a last block before the end.
std::optional<std::vector<float>> read_mf_samples(MfDecoder& decoder);
// The same operation, under the name the decode loop uses.
std::optional<std::vector<float>> next_mf_samples(MfDecoder& decoder);

// Shuts the platform down for this decoder, once; later calls do nothing.
void shutdown_media_foundation(MfDecoder& decoder) noexcept;
// The whole release: shut down first, then drop the reader.
void release_mf_reader(MfDecoder& decoder) noexcept;

// 100-ns units to whole milliseconds (integer division).
constexpr std::uint64_t duration_100ns_to_ms(std::uint64_t units) { return units / 10'000; }

}  // namespace lumirel
