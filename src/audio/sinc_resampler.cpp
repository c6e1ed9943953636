#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/sample_convert.h"

namespace lumirel {
namespace {

// Room for two blocks, so a block's worth of new input rarely grows a pending list.
constexpr std::size_t kPendingReserveFrames = 2048;
// The ratio may never change, but the output lists are sized as if it could double.
constexpr double kLargestRatioChange = 2.0;

std::string created_line(std::uint32_t from, std::uint32_t to, double ratio,
                         std::size_t chunk) {
  char ratio_text[64];
  std::snprintf(ratio_text, sizeof ratio_text, "%.6f", ratio);
  return std::string(kResamplerTag) + " Created: " + std::to_string(from) + "→" +
         std::to_string(to) + " Hz, ratio " + ratio_text + ", chunk_size " +
         std::to_string(chunk);
}

}  // namespace

Result<Resampler> Resampler::create(std::uint32_t source_rate, std::uint32_t output_rate,
                                    std::size_t channels,
                                    std::optional<SincConverter::VectorPath> path) {
  auto converter = SincConverter::create(source_rate, output_rate, channels, path);
  if (!converter) return prefixed("Resampler: ", Result<Resampler>(fail(converter.error())));
  Resampler resampler(std::move(converter).value(), channels);
  log::out(created_line(source_rate, output_rate, resampler.ratio(), resampler.chunk_size_));
  return resampler;
}

Resampler::Resampler(SincConverter converter, std::size_t channels)
    : converter_(std::move(converter)),
      pending_(channels),
      output_(channels),
      channels_(channels),
      block_views_(channels),
      output_views_(channels) {
  const auto output_frames = static_cast<std::size_t>(
      static_cast<double>(chunk_size_) * converter_.ratio() * kLargestRatioChange + 10.0);
  for (std::size_t c = 0; c < channels_; ++c) {
    pending_[c].reserve(kPendingReserveFrames);
    output_[c].assign(std::max(output_frames, converter_.max_output_frames()), 0.0);
    output_views_[c] = output_[c];
  }
}

void Resampler::process(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) {
  const std::size_t frames = in.size() / channels_;
  for (std::size_t c = 0; c < channels_; ++c) {
    auto& channel = pending_[c];
    const std::size_t start = channel.size();
    channel.resize(start + frames);
    for (std::size_t f = 0; f < frames; ++f)
      channel[start + f] = static_cast<double>(in[f * channels_ + c]) / kScaleI32Max;
  }
  convert_pending(out);
}

void Resampler::flush(std::vector<std::int32_t>& out) {
  if (pending_.front().empty()) return;
  for (auto& channel : pending_) channel.resize(chunk_size_, 0.0);
  convert_pending(out);
}

void Resampler::convert_pending(std::vector<std::int32_t>& out) {
  std::size_t taken = 0;
  while (pending_.front().size() - taken >= chunk_size_) {
    for (std::size_t c = 0; c < channels_; ++c)
      block_views_[c] = std::span<const double>(pending_[c]).subspan(taken, chunk_size_);
    taken += chunk_size_;
    auto produced = converter_.process(block_views_, output_views_);
    if (!produced) {
      // The block is lost; what follows it waits for the next call.
      log::err(std::string(kResamplerTag) + " Error: " + produced.error());
      break;
    }
    const std::size_t frames = *produced;
    const std::size_t start = out.size();
    out.resize(start + frames * channels_);
    std::int32_t* dst = out.data() + start;
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < channels_; ++c)
        *dst++ = float_to_i32(output_[c][f], kScaleI32Max);
  }
  for (auto& channel : pending_)
    channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(taken));
}

Result<Resampler> create_resampler(std::uint32_t source_rate, std::uint32_t output_rate,
                                   std::size_t channels) {
  return Resampler::create(source_rate, output_rate, channels);
}

std::vector<std::int32_t> resample_samples(Resampler& resampler,
                                           std::span<const std::int32_t> samples) {
  std::vector<std::int32_t> out;
  resampler.process(samples, out);
  return out;
}

std::vector<std::int32_t> flush_resampler(Resampler& resampler) {
  std::vector<std::int32_t> out;
  resampler.flush(out);
  return out;
}

}  // namespace lumirel
