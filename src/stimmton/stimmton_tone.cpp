#include "stimmton/stimmton_tone.h"

#include <cmath>
#include <limits>

#include "common/sample_convert.h"

namespace lumirel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFadeSeconds = 0.05;

std::uint64_t saturating_frames(double x) noexcept {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

StimmtonTone::StimmtonTone(double hz, std::uint32_t sample_rate) noexcept
    : fade_frames_(saturating_frames(kFadeSeconds * sample_rate)),
      phase_step_((hz * kTwoPi) / sample_rate) {}

bool StimmtonTone::fill_block(bool stop_requested, std::vector<std::int32_t>& samples) {
  if (stop_requested && !fade_out_start_) fade_out_start_ = frame_;
  samples.clear();
  samples.reserve(2 * kBlockFrames);

  const double fade = static_cast<double>(fade_frames_);
  for (std::uint64_t n = 0; n < kBlockFrames; ++n) {
    const std::uint64_t i = frame_;
    bool last = false;
    double gain;
    if (i < fade_frames_) {
      gain = static_cast<double>(i) / fade;  // the fade-in runs to its end, stop or not
    } else if (!fade_out_start_) {
      gain = 1.0;
    } else if (i - *fade_out_start_ < fade_frames_) {
      gain = 1.0 - static_cast<double>(i - *fade_out_start_) / fade;
    } else {
      gain = 0.0;
      last = true;
    }

    const std::int32_t sample = float_to_i32(std::sin(phase_) * gain, kScaleI32Max);
    samples.push_back(sample);
    samples.push_back(sample);

    frame_ += 1;
    phase_ += phase_step_;
    if (phase_ > kTwoPi) phase_ -= kTwoPi;
    // A negative pitch steps backwards, and one above the sample rate steps more than a
    // turn: keep the phase in [0, 2π] for those too, so it never loses precision.
    if (phase_ < 0.0 || phase_ > kTwoPi) {
      phase_ = std::fmod(phase_, kTwoPi);
      if (phase_ < 0.0) phase_ += kTwoPi;
    }
    if (last) return true;
  }
  return false;
}

}  // namespace lumirel
