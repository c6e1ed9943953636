/*
 * Retunes interleaved 32-bit integer audio through SoundTouch. create validates the shift, channel
 * count and rate, then builds and configures a SoundTouch instance. process converts each block to
 * floats, feeds it in, and drains every ready frame back out as int32, appended to the caller's
 * vector. flush pushes the buffered tail through the same drain. When the shift is below the
 * pass-through limit, input is copied unchanged and SoundTouch is never used. SoundTouch
 * exceptions during processing are logged, and the affected call adds no further output.
 */
#include "pitch/pitch_shifter.h"

#include <SoundTouch.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/sample_convert.h"

namespace lumirel {
namespace {

// 2^-31, exact in single precision: int32 samples become floats in [-1, 1).
constexpr float kToFloat = 1.0f / 2147483648.0f;
constexpr int kAntiAliasFilterLength = 64;

std::string created_line(double cents, double ratio, std::uint32_t rate, std::size_t channels) {
  char text[160];
  std::snprintf(text, sizeof text, " SoundTouch: %+.1f cents (ratio %.6f) @ %u Hz, %zu ch", cents,
                ratio, rate, channels);
  return std::string(kPitchShifterTag) + text;
}

void log_failure(const char* step, const std::exception& e) {
  log::err(std::string(kPitchShifterTag) + " Error: " + step + ": " + e.what());
}

}  // namespace

// Defined here, where soundtouch::SoundTouch is a complete type, so the delete runs its
// destructor.
void PitchShifter::SoundTouchDeleter::operator()(soundtouch::SoundTouch* st) const noexcept {
  delete st;
}

Result<PitchShifter> PitchShifter::create(double cents, std::size_t channels,
                                          std::uint32_t sample_rate) {
  // SoundTouch throws for these; the check keeps every failure a text.
  if (channels == 0 || channels > kMaxChannels)
    return fail("PitchShifter: " + std::to_string(channels) +
                " channels, SoundTouch takes 1 to 16");
  if (sample_rate == 0) return fail("PitchShifter: sample rate 0 Hz");
  if (sample_rate > kMaxSampleRate)
    return fail("PitchShifter: sample rate " + std::to_string(sample_rate) + " Hz, SoundTouch takes up to 192000");
  // Checked first because a NaN would compare false against the limit below and slip through.
  if (!std::isfinite(cents)) return fail("PitchShifter: the shift is not a finite number of cents");
  if (std::fabs(cents) > kMaxShiftCents) return fail("PitchShifter: the shift is beyond 2400 cents either way");

  // For example, +1200 cents gives ratio 2 and -2400 gives 0.25.
  const double ratio = std::exp2(cents / 1200.0);
  try {
    // Allocation and the setters can throw. Keeping them inside the try turns any std::exception
    // into a failure text rather than letting it propagate.
    std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> st(new soundtouch::SoundTouch());
    st->setChannels(static_cast<unsigned>(channels));
    st->setSampleRate(sample_rate);
    st->setPitch(ratio);
    st->setSetting(SETTING_USE_AA_FILTER, 1);
    st->setSetting(SETTING_AA_FILTER_LENGTH, kAntiAliasFilterLength);
    st->setSetting(SETTING_USE_QUICKSEEK, 0);
    PitchShifter shifter(cents, ratio, channels, sample_rate, std::move(st));
    log::out(created_line(cents, ratio, sample_rate, channels));
    return shifter;
  } catch (const std::exception& e) {
    return fail(std::string("PitchShifter: ") + e.what());
  }
}

PitchShifter::PitchShifter(double cents, double ratio, std::size_t channels,
                           std::uint32_t sample_rate,
                           std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> soundtouch)
    : receive_buffer_(channels * kReceiveFrames, 0.0f),
      soundtouch_(std::move(soundtouch)),
      cents_(cents),
      ratio_(ratio),
      channels_(channels),
      sample_rate_(sample_rate) {}

// Defaulted here, where the deleter's target type is complete.
PitchShifter::PitchShifter(PitchShifter&&) noexcept = default;
PitchShifter& PitchShifter::operator=(PitchShifter&&) noexcept = default;
PitchShifter::~PitchShifter() = default;

bool PitchShifter::passes_through() const noexcept {
  return std::fabs(cents_) < kPassThroughCents;
}

void PitchShifter::process(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) {
  // Copies the whole span, including a trailing partial frame that the shifting path would drop.
  if (passes_through()) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  // Only whole frames are fed: 7 samples in 2 channels give 3 frames, and the seventh sample is
  // ignored.
  const std::size_t frames = in.size() / channels_;
  if (frames == 0) return;
  const std::size_t samples = frames * channels_;
  input_.resize(samples);
  // Scales by 2^-31: INT32_MIN becomes -1.0 and INT32_MAX just under 1.0.
  for (std::size_t i = 0; i < samples; ++i) input_[i] = static_cast<float>(in[i]) * kToFloat;
  try {
    soundtouch_->putSamples(input_.data(), static_cast<unsigned>(frames));
  } catch (const std::exception& e) {
    log_failure("putSamples", e);
    return;
  }
  // SoundTouch buffers internally, so a call may append fewer frames than it received, or none.
  // The rest comes out in later calls or at flush.
  drain(out);
}

void PitchShifter::flush(std::vector<std::int32_t>& out) {
  if (passes_through()) return;
  try {
    // Pushes the input SoundTouch still holds toward the output, so drain can collect the tail.
    soundtouch_->flush();
  } catch (const std::exception& e) {
    log_failure("flush", e);
    return;
  }
  drain(out);
}

void PitchShifter::drain(std::vector<std::int32_t>& out) {
  try {
    for (;;) {
      // Returns the number of frames copied, at most kReceiveFrames. The loop stops once
      // SoundTouch has nothing ready.
      const unsigned n = soundtouch_->receiveSamples(receive_buffer_.data(),
                                                     static_cast<unsigned>(kReceiveFrames));
      if (n == 0) break;
      const std::size_t samples = n * channels_;
      const std::size_t start = out.size();
      // The only throwing call in the loop, receiveSamples, comes before this resize, so after an
      // exception out still ends on a whole chunk.
      out.resize(start + samples);
      for (std::size_t i = 0; i < samples; ++i)
        out[start + i] = float_to_i32(receive_buffer_[i], kScale2Pow31);
    }
  } catch (const std::exception& e) {
    log_failure("receiveSamples", e);
  }
}

Result<PitchShifter> create_pitch_shifter(double cents, std::size_t channels,
                                          std::uint32_t sample_rate) {
  return PitchShifter::create(cents, channels, sample_rate);
}

// Each call returns only the frames this block released, in a new vector.
std::vector<std::int32_t> shift_pitch(PitchShifter& shifter,
                                      std::span<const std::int32_t> samples) {
  std::vector<std::int32_t> out;
  shifter.process(samples, out);
  return out;
}

std::vector<std::int32_t> flush_pitch_shifter(PitchShifter& shifter) {
  std::vector<std::int32_t> out;
  shifter.flush(out);
  return out;
}

}  // namespace lumirel
