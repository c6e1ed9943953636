#pragma once
// Retunes one stream by a fixed number of cents without changing its tempo, through one
// SoundTouch instance fed as float. Below 0.1 cents in magnitude the audio passes
// through untouched and SoundTouch is never fed.
//
// Owned by one decode thread; never shared or locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace soundtouch {
class SoundTouch;
}

namespace lumirel {

inline constexpr std::string_view kPitchShifterTag = "[PitchShifter]";

class PitchShifter {
 public:
  // SoundTouch takes 1 to 16 channels.
  static constexpr std::size_t kMaxChannels = 16;
  // Frames taken from SoundTouch per receive.
  static constexpr std::size_t kReceiveFrames = 2048;
  // Shifts smaller than this in magnitude pass the audio through.
  static constexpr double kPassThroughCents = 0.1;
  // The widest shift, two octaves either way (bench/pitch_shift_range_bench.cpp): within
  // it a 440 Hz sine lands on its target to half a cent, at 192 kHz over ten times
  // faster than real time. Beyond it SoundTouch misses low targets and slows with the
  // ratio; far beyond it crashes (ratio 1/430,000) or takes over a minute for 4 s of
  // audio (1/100,000, 2,300).
  static constexpr double kMaxShiftCents = 2400.0;
  // SoundTouch refuses faster rates ("Excessive samplerate"); callers bring such
  // sources down to this or below first.
  static constexpr std::uint32_t kMaxSampleRate = 192000;

  // Sets SoundTouch up and prints "[PitchShifter] SoundTouch: …". Fails, before
  // SoundTouch sees them, for a channel count outside 1 to 16, a zero rate or one above
  // kMaxSampleRate, or a shift that is not a finite number within kMaxShiftCents.
  static Result<PitchShifter> create(double cents, std::size_t channels,
                                     std::uint32_t sample_rate);

  PitchShifter(PitchShifter&&) noexcept;
  PitchShifter& operator=(PitchShifter&&) noexcept;
  ~PitchShifter();

  // Appends whatever SoundTouch has ready after taking the whole frames of `in` (a
  // trailing partial frame is not read); in pass-through, appends `in` unchanged.
  void process(std::span<const std::int32_t> in, std::vector<std::int32_t>& out);
  // Appends what SoundTouch still holds; nothing in pass-through. Once, at the end.
  void flush(std::vector<std::int32_t>& out);

  double cents() const noexcept { return cents_; }
  double ratio() const noexcept { return ratio_; }
  std::size_t channels() const noexcept { return channels_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  bool passes_through() const noexcept;

 private:
  struct SoundTouchDeleter {
    void operator()(soundtouch::SoundTouch* st) const noexcept;
  };

  PitchShifter(double cents, double ratio, std::size_t channels, std::uint32_t sample_rate,
               std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> soundtouch);
  void drain(std::vector<std::int32_t>& out);

  std::vector<float> receive_buffer_;
  std::vector<float> input_;  // reused for every block's float copy
  std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> soundtouch_;
  double cents_;
  double ratio_;
  std::size_t channels_;
  std::uint32_t sample_rate_;
};

// The named operations the decode threads use.
Result<PitchShifter> create_pitch_shifter(double cents, std::size_t channels,
                                          std::uint32_t sample_rate);
// The processed samples that are ready, possibly none.
std::vector<std::int32_t> shift_pitch(PitchShifter& shifter,
                                      std::span<const std::int32_t> samples);
// What SoundTouch still holds; called once, at the end of the source.
std::vector<std::int32_t> flush_pitch_shifter(PitchShifter& shifter);

}  // namespace lumirel
