#pragma once
// Our stand-in for the m4a/aac source reader of the Windows media platform, with the
// shape its callers expect: a process-wide start-up count, a reader opened by path,
// stream selection, a float PCM output type at the file's own rate and channel count,
// the duration in 100-ns units, and reads of one sample at a time with an
// end-of-stream flag. Failure texts carry an HRESULT-style code, "… (0x80070002)".
//
// A reader belongs to the thread that created it; the start-up count may be changed
// from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"

namespace lumirel {

// The output type the caller asks for. Only audio/float exists in this stand-in;
// rate and channels are left to the file, as the callers want.
struct MediaType {
  enum class Major { audio } major = Major::audio;
  enum class Subtype { pcm_float } subtype = Subtype::pcm_float;
};

// The type the reader delivers, as far as it states it.
struct AudioOutputType {
  std::optional<std::uint32_t> samples_per_second;
  std::optional<std::uint32_t> num_channels;
};

// One read: the end flag, and the samples when a sample was delivered (interleaved
// 32-bit floats nominally in [-1, 1]). A decoder may change the rate or the channel
// count mid-stream (AAC does per frame): each sample states its own, when known.
struct ReaderSample {
  bool end_of_stream = false;
  std::optional<std::vector<float>> samples;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
};

class SourceReader {
 public:
  virtual ~SourceReader() = default;
  virtual Result<void> deselect_all_streams() = 0;
  virtual Result<void> select_first_audio_stream() = 0;
  virtual Result<void> set_current_media_type(const MediaType& type) = 0;
  virtual Result<AudioOutputType> current_media_type() = 0;
  // The media source's length in 100-ns units; fails when it has none.
  virtual Result<std::uint64_t> duration_100ns() = 0;
  // Decodes on until one sample has data, the stream ends, or decoding fails (a
  // failure is the Result's). A sample is never handed out together with the end flag.
  virtual Result<ReaderSample> read_sample() = 0;
};

// Start-up, shut-down and reader creation. Every successful startup() must be
// matched by exactly one shutdown().
class MediaPlatform {
 public:
  virtual ~MediaPlatform() = default;
  virtual Result<void> startup() = 0;
  virtual void shutdown() noexcept = 0;
  // Opens a local file; the path is a file, never a protocol or device name.
  virtual Result<std::unique_ptr<SourceReader>> create_source_reader(const std::filesystem::path& path) = 0;
  // Start-ups not yet shut down, process-wide for the real platform.
  virtual int startup_count() const noexcept = 0;
};

// The real platform: FFmpeg behind the shape above (AAC, ALAC and whatever else
// FFmpeg decodes in the file). Process-wide; thread-safe.
MediaPlatform& ffmpeg_media_platform();

}  // namespace lumirel
