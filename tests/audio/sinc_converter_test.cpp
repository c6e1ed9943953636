/*
 * Checks the block sinc converter against a slow reference that computes every output tap by tap.
 * noise draws seeded random channels. run_blocks feeds them kBlock frames per channel per call
 * into process, joins each channel's outputs and notes each block's count.
 * ReferenceConverter::outputs gives the expected values for any prefix of the input, so expected
 * per-block counts are differences of its lengths. The first test crosses every supported vector
 * path with rates, channel counts and directions. The second shows refused setups and blocks, and
 * that a converter which refused blocks still produces what a fresh one does.
 */
#include "audio/sinc_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace lumirel {
namespace {

constexpr std::size_t kBlock = SincConverter::kBlockFrames;

// The converter written the slow, obvious way: every tap looked up in the full table of
// kernel points (128 per input frame from -64 to +64) and interpolated on its own, the
// output positions taken from the exact fraction k · in / out, the stream before its
// first frame silent.
class ReferenceConverter {
 public:
  ReferenceConverter(std::uint32_t in_rate, std::uint32_t out_rate)
      : in_rate_(in_rate), out_rate_(out_rate) {
    // Cutoff is a fraction of the input's half band. When downsampling it shrinks with the ratio:
    // 192000 → 96000 gives ratio 0.5 and cutoff 0.475, which is 45.6 kHz. Upsampling keeps 0.95.
    const double ratio = static_cast<double>(out_rate) / in_rate;
    const double cutoff = ratio < 1.0 ? 0.95 * ratio : 0.95;
    // The table has 128 points per input frame over 128 frames, plus a closing point. Index i sits
    // at x = -64 + i/128, so i = 16384 is x = +64.
    table_.resize(128 * 128 + 1);
    for (std::size_t i = 0; i < table_.size(); ++i) {
      const double x = -64.0 + static_cast<double>(i) / 128.0;
      table_[i] = kernel(x, cutoff);
    }
  }

  // A sinc scaled by cutoff, so that unit-spaced taps sum to about 1 at DC. It is multiplied by
  // the window entering squared, and is zero outside |x| < 64.
  static double kernel(double x, double cutoff) {
    if (std::fabs(x) >= 64.0) return 0.0;
    const double pi = std::numbers::pi;
    const double s = x == 0.0 ? 1.0 : std::sin(pi * cutoff * x) / (pi * cutoff * x);
    // Blackman-Harris over 128 frames, written from its left edge.
    const double n = x + 64.0;
    const double w = 0.35875 - 0.48829 * std::cos(2 * pi * n / 128) +
                     0.14128 * std::cos(4 * pi * n / 128) - 0.01168 * std::cos(6 * pi * n / 128);
    return cutoff * s * w * w;
  }

  double interpolated(double x) const {
    // Position in table steps: x = -64 gives u = 0, and x = 0 gives u = 8192.
    const double u = (x + 64.0) * 128.0;
    const auto i = static_cast<std::size_t>(std::floor(u));
    // At x = +64, i is 16384, the last index. There is no right neighbour there, so the last point
    // is returned.
    if (i + 1 >= table_.size()) return table_.back();
    const double a = u - static_cast<double>(i);
    return (1.0 - a) * table_[i] + a * table_[i + 1];
  }

  // Every output whose position lies before input frame `available`.
  std::vector<double> outputs(const std::vector<double>& x, std::size_t available) const {
    std::vector<double> y;
    // Output k lies at k · in / out input frames, split into whole and frac with exact integer
    // arithmetic. For 48000 → 96000, k = 3 gives whole 1 and frac 0.5.
    for (std::uint64_t k = 0;; ++k) {
      const std::uint64_t whole = k * in_rate_ / out_rate_;
      // Stops at the first output that would need input frame `available` or later. Because whole
      // never decreases with k, the list for a shorter prefix is a prefix of the list for a longer
      // one.
      if (whole >= available) break;
      const double frac = static_cast<double>(k * in_rate_ % out_rate_) / out_rate_;
      double sum = 0.0;
      for (int m = 0; m < 128; ++m) {
        // The kernel argument frac + 63 - m equals (whole + frac - 64) - j. Each output is
        // therefore the filtered input 64 frames before its position, and it needs frames only up
        // to whole.
        const auto j = static_cast<std::int64_t>(whole) - 127 + m;
        // Frames before the first one are silence.
        if (j < 0) continue;
        sum += x[static_cast<std::size_t>(j)] * interpolated(frac + 63.0 - m);
      }
      y.push_back(sum);
    }
    return y;
  }

 private:
  // Held as 64-bit, so k · in_rate_ stays far from overflow on long streams.
  std::uint64_t in_rate_;
  std::uint64_t out_rate_;
  std::vector<double> table_;
};

std::vector<std::vector<double>> noise(std::size_t channels, std::size_t frames,
                                       unsigned seed) {
  // A fixed seed makes the converter and the reference read the same samples.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<std::vector<double>> x(channels, std::vector<double>(frames));
  for (auto& channel : x)
    for (auto& v : channel) v = dist(gen);
  return x;
}

// Runs `blocks` blocks through the converter; per channel, the outputs end to end, and
// the frame count of every block.
struct Converted {
  std::vector<std::vector<double>> channels;
  std::vector<std::size_t> per_block;
};

// x must hold blocks · kBlock frames per channel. The output buffers hold max_output_frames per
// channel and are reused for every block, and only the first *n frames of each are appended.
Converted run_blocks(SincConverter& converter, const std::vector<std::vector<double>>& x,
                     std::size_t blocks) {
  const std::size_t channels = x.size();
  Converted result{std::vector<std::vector<double>>(channels), {}};
  std::vector<std::vector<double>> out(channels,
                                       std::vector<double>(converter.max_output_frames()));
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<std::span<const double>> in_views;
    std::vector<std::span<double>> out_views;
    for (std::size_t c = 0; c < channels; ++c) {
      in_views.emplace_back(x[c].data() + b * kBlock, kBlock);
      out_views.emplace_back(out[c]);
    }
    auto n = converter.process(in_views, out_views);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error());
    // A failed block ends the run early. The shorter results then fail the size checks that
    // follow.
    if (!n.ok()) return result;
    result.per_block.push_back(*n);
    for (std::size_t c = 0; c < channels; ++c)
      result.channels[c].insert(result.channels[c].end(), out[c].begin(), out[c].begin() + *n);
  }
  return result;
}

TEST(SincConverter, MatchesTheTapByTapReference) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    std::size_t channels;
  };
  const Case cases[] = {
      {"44.1 to 192 kHz stereo (cached kernels)", 44100, 192000, 2},
      {"48 to 96 kHz stereo (shifted kernels)", 48000, 96000, 2},
      {"44.1 to 96 kHz mono", 44100, 96000, 1},
      {"odd rate, kernels blended per frame", 44057, 96000, 2},
      {"odd rate, three channels", 44057, 48000, 3},
      {"32 to 96 kHz, three channels (shifted kernels)", 32000, 96000, 3},
      {"192 to 96 kHz, cutoff scaled down", 192000, 96000, 2},
      {"96 to 44.1 kHz", 96000, 44100, 2},
      {"far downsampling, blocks without output", 192000, 150, 1},
  };
  constexpr std::size_t kBlocks = 3;
  // Every case runs once for each vector path the converter reports as supported.
  for (const auto path : SincConverter::supported_paths())
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE("vector path " + std::to_string(static_cast<int>(path)));
    auto converter = SincConverter::create(c.in, c.out, c.channels, path);
    ASSERT_TRUE(converter.ok());
    const auto x = noise(c.channels, kBlocks * kBlock, 7);
    const auto got = run_blocks(*converter, x, kBlocks);
    ReferenceConverter reference(c.in, c.out);

    // Per block, exactly the outputs whose positions the block's frames reach.
    for (std::size_t b = 0; b < kBlocks; ++b) {
      // For 48000 → 96000, a prefix of N frames gives 2N outputs, so each block must give 2 ·
      // kBlock.
      const std::size_t before = b == 0 ? 0 : reference.outputs(x[0], b * kBlock).size();
      const std::size_t after = reference.outputs(x[0], (b + 1) * kBlock).size();
      EXPECT_EQ(got.per_block[b], after - before) << "block " << b;
    }
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      const auto want = reference.outputs(x[ch], kBlocks * kBlock);
      ASSERT_EQ(got.channels[ch].size(), want.size());
      double worst = 0.0;
      for (std::size_t k = 0; k < want.size(); ++k)
        worst = std::max(worst, std::fabs(got.channels[ch][k] - want[k]));
      EXPECT_LT(worst, 1e-12) << "channel " << ch;
    }
  }
}

TEST(SincConverter, RefusesBadSetupAndBadBlocksWithoutChangingState) {
  // A zero input rate, output rate or channel count is refused.
  EXPECT_FALSE(SincConverter::create(0, 48000, 2).ok());
  EXPECT_FALSE(SincConverter::create(44100, 0, 2).ok());
  EXPECT_FALSE(SincConverter::create(44100, 48000, 0).ok());

  auto converter = SincConverter::create(44100, 48000, 2);
  ASSERT_TRUE(converter.ok());
  const auto x = noise(2, kBlock, 3);
  std::vector<double> out0(converter->max_output_frames()), out1(out0.size());
  std::vector<double> tiny(10);
  std::vector<std::span<const double>> good_in{x[0], x[1]};
  // The first channel is cut to 1000 frames, so the two channels differ in length.
  std::vector<std::span<const double>> short_in{std::span(x[0]).first(1000), x[1]};
  // Only one input channel for a two-channel converter.
  std::vector<std::span<const double>> one_in{x[0]};
  std::vector<std::span<double>> good_out{out0, out1};
  // The second output holds 10 frames, fewer than a block produces.
  std::vector<std::span<double>> small_out{out0, tiny};

  EXPECT_FALSE(converter->process(short_in, good_out).ok());
  EXPECT_FALSE(converter->process(one_in, good_out).ok());
  auto too_small = converter->process(good_in, small_out);
  ASSERT_FALSE(too_small.ok());
  EXPECT_NE(too_small.error().find("cannot hold"), std::string::npos) << too_small.error();

  // After the refusals the converter still starts from silence, as a fresh one does.
  auto fresh = SincConverter::create(44100, 48000, 2);
  ASSERT_TRUE(fresh.ok());
  // Compared for exact equality: the refused calls left no history in the converter.
  const auto want = run_blocks(*fresh, x, 1);
  const auto got = run_blocks(*converter, x, 1);
  EXPECT_EQ(got.channels, want.channels);
}

}  // namespace
}  // namespace lumirel
