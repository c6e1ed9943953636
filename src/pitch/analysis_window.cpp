#include "pitch/analysis_window.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/frame_time.h"
#include "audio/media_source_stream.h"
#include "common/utf8_text.h"
#include "pitch/analyzer.h"
#include "pitch/frame_pitch.h"

namespace lumirel {
namespace {

constexpr std::string_view kDefaultHint = "flac";

// The extension as written (case kept); "flac" when there is none or it is not text.
// A name such as ".hidden" has no extension; "name." has an empty one.
std::string extension_hint(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string(kDefaultHint);
  const std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::string(kDefaultHint);
  return extension;
}

// The decoding front-end's opening texts, renamed to the analyzer's.
std::string renamed_open_failure(const std::string& text) {
  auto strip = [&](std::string_view prefix) -> std::optional<std::string> {
    if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return std::nullopt;
  };
  if (auto cause = strip(kFailedToProbeFormat)) return std::string(kProbeErrorPrefix) + *cause;
  if (text == kNoAudioTrackFound) return std::string(kNoTrackText);
  if (auto cause = strip(kFailedToCreateDecoder)) return std::string(kDecoderErrorPrefix) + *cause;
  return std::string(kProbeErrorPrefix) + text;
}

// A FLAC stream starts with its magic. Its packets are whole frames that decode
// independently and carry their own sample numbers, so a seek yields the very samples
// that decoding through would; lossy codecs carry state across packets and would not.
bool starts_as_flac(ByteSource& source) {
  std::array<std::uint8_t, 4> magic{};
  std::size_t have = 0;
  while (have < magic.size()) {
    Result<std::size_t> got = source.read(std::span(magic).subspan(have));
    if (!got.ok() || *got == 0) break;
    have += *got;
  }
  (void)source.seek(SeekFrom::start, 0);
  return have == magic.size() && std::memcmp(magic.data(), "fLaC", 4) == 0;
}

// One mono value per frame of a decoded buffer past the first `skip` frames of the
// file; `position` counts the file's frames.
template <class Sample>
void append_mono(const SampleBufferView& buffer, float scale, std::uint64_t& position,
                 std::uint64_t skip, std::vector<float>& out) {
  const std::uint16_t channels = buffer.channels;
  for (std::size_t frame = 0; frame < buffer.frames; ++frame, ++position) {
    if (position < skip) continue;
    float sum = 0.0f;
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      Sample v;
      const std::uint8_t* plane = buffer.planar ? buffer.planes[ch] : buffer.planes[0];
      const std::size_t index = buffer.planar ? frame : frame * channels + ch;
      std::memcpy(&v, plane + index * sizeof(Sample), sizeof(Sample));
      sum += static_cast<float>(v) * scale;
    }
    out.push_back(sum / static_cast<float>(channels));
  }
}

void append_buffer(const SampleBufferView& buffer, std::uint64_t& position, std::uint64_t skip,
                   std::vector<float>& out) {
  if (buffer.channels == 0) return;
  switch (buffer.format) {
    case SampleFormat::s16: append_mono<std::int16_t>(buffer, 0x1p-15f, position, skip, out); break;
    // 24-bit sources arrive left-justified in 32 bits; v * 2^-31 of those equals the
    // 24-bit value times 2^-23 exactly.
    case SampleFormat::s32: append_mono<std::int32_t>(buffer, 0x1p-31f, position, skip, out); break;
    case SampleFormat::f32: append_mono<float>(buffer, 1.0f, position, skip, out); break;
    // Unsigned, 8-bit and 64-bit float blocks add nothing and do not count.
    case SampleFormat::unsupported: break;
  }
}

Result<AnalysisWindow> read_window(const std::string& path, double max_seconds, WindowRead how) {
  Result<std::unique_ptr<FileByteSource>> file = FileByteSource::open(path);
  if (!file.ok()) return fail(std::string(kCannotOpenFilePrefix) + file.error());
  const bool flac = starts_as_flac(**file);
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(file).value());
  if (!stream.ok()) return fail(std::string(kCannotOpenFilePrefix) + stream.error());
  Result<DecoderHandle> opened = open_audio_decoder(std::move(stream).value(), extension_hint(path));
  if (!opened.ok()) return fail(renamed_open_failure(opened.error()));
  DecoderHandle& decoder = *opened;

  AnalysisWindow window;
  window.sample_rate = decoder.sample_rate;
  const std::uint64_t wanted = truncate_to_unsigned(max_seconds * decoder.sample_rate);
  std::uint64_t skip = 0;
  if (decoder.n_frames && *decoder.n_frames > wanted) skip = (*decoder.n_frames - wanted) / 2;

  std::uint64_t position = 0;
  if (how == WindowRead::seek_when_exact && flac && skip > 0) {
    // Rounded down, so the seek lands at or before the window's first frame.
    const std::uint64_t time_ms = frames_to_ms(skip, decoder.sample_rate);
    Result<std::uint64_t> reached = decoder.seek(time_ms);
    if (!reached.ok() || *reached > skip) return read_window(path, max_seconds, WindowRead::from_start);
    position = *reached;
    window.first_decoded_frame = *reached;
  }

  window.samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, 1u << 24)) + 65536);
  bool ended = false;
  while (window.samples.size() < wanted) {
    Result<bool> packet = decoder.read_packet();
    if (!packet.ok() || !*packet) {
      ended = true;
      break;
    }
    Result<void> sent = decoder.send_packet();
    if (!sent.ok()) return fail(std::string(kDecodeErrorPrefix) + sent.error());
    while (true) {
      Result<std::optional<SampleBufferView>> buffer = decoder.receive_buffer();
      if (!buffer.ok()) return fail(std::string(kDecodeErrorPrefix) + buffer.error());
      if (!*buffer) break;
      append_buffer(**buffer, position, skip, window.samples);
    }
  }
  if (ended) {
    // The decoder may still hold the last frames of the file.
    if (decoder.send_end_of_stream().ok()) {
      while (true) {
        Result<std::optional<SampleBufferView>> buffer = decoder.receive_buffer();
        if (!buffer.ok()) return fail(std::string(kDecodeErrorPrefix) + buffer.error());
        if (!*buffer) break;
        append_buffer(**buffer, position, skip, window.samples);
      }
    }
  }
  return window;
}

}  // namespace

Result<AnalysisWindow> read_analysis_window(const std::string& path, double max_seconds, WindowRead how) {
  return read_window(path, max_seconds, how);
}

}  // namespace lumirel
