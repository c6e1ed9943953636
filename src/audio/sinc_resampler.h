#pragma once
// The sample-rate converter of one stream: interleaved 32-bit samples in, the same at
// the output rate out. Input gathers until a whole block of 1,024 frames is there; the
// end of the stream is padded with silence to one last block.
//
// Owned by one decode thread; never shared or locked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/sinc_converter.h"
#include "common/result.h"

namespace lumirel {

inline constexpr std::string_view kResamplerTag = "[Resampler]";

class Resampler {
 public:
  // Fails for a zero rate or no channels (callers pass positive rates and 2 channels).
  // The converter's vector path is the best this processor runs unless one is asked for.
  static Result<Resampler> create(
      std::uint32_t source_rate, std::uint32_t output_rate, std::size_t channels,
      std::optional<SincConverter::VectorPath> path = std::nullopt);

  Resampler(Resampler&&) = default;
  Resampler& operator=(Resampler&&) = default;
  // The views below point into this resampler's own lists.
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Appends to `out` the frames of every whole block the input completes; a trailing
  // partial frame of `in` is dropped.
  void process(std::span<const std::int32_t> in, std::vector<std::int32_t>& out);
  // Appends the conversion of what is still pending, padded with zeros to one block;
  // appends nothing when nothing is pending.
  void flush(std::vector<std::int32_t>& out);

  double ratio() const noexcept { return converter_.ratio(); }
  std::size_t channels() const noexcept { return channels_; }
  std::size_t chunk_size() const noexcept { return chunk_size_; }
  std::size_t pending_frames() const noexcept { return pending_.front().size(); }

 private:
  Resampler(SincConverter converter, std::size_t channels);
  void convert_pending(std::vector<std::int32_t>& out);

  SincConverter converter_;
  // Per channel: input not yet converted, fewer than chunk_size_ frames between calls.
  std::vector<std::vector<double>> pending_;
  // Per channel: where the converter writes one block's output.
  std::vector<std::vector<double>> output_;
  std::size_t channels_;
  std::size_t chunk_size_ = SincConverter::kBlockFrames;

  std::vector<std::span<const double>> block_views_;
  std::vector<std::span<double>> output_views_;
};

// Builds the converter and prints "[Resampler] Created: …".
Result<Resampler> create_resampler(std::uint32_t source_rate, std::uint32_t output_rate,
                                   std::size_t channels);
// The converted samples that are ready, possibly none.
std::vector<std::int32_t> resample_samples(Resampler& resampler,
                                           std::span<const std::int32_t> samples);
// The conversion of the last, zero-padded block; empty when nothing is pending.
std::vector<std::int32_t> flush_resampler(Resampler& resampler);

}  // namespace lumirel
