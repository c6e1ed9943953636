/*
 * Tests three sample steps: converting a decoder's buffer of s16, s32 or f32 samples, planar or
 * interleaved, into one interleaved list of int32, doubling mono into stereo, and folding a 5.1
 * frame into a stereo pair. Planes copies typed sample vectors into owned byte planes and gathers
 * a pointer to each, which a SampleBufferView takes as its planes. Each Case pairs such a view's
 * settings with the exact int32 list expected. Table rows run under SCOPED_TRACE, so a failure
 * names its row.
 */
#include "audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace lumirel {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Planes as raw bytes, the way a decoder hands them over.
struct Planes {
  // Owns a byte copy of each plane. The view reads these bytes through the pointers below, so the
  // Planes must outlive the conversion call.
  std::vector<std::vector<std::uint8_t>> bytes;
  // Filled only after every plane is stored in bytes. A copied Planes would still point into the
  // source's buffers.
  std::vector<const std::uint8_t*> pointers;

  template <class T>
  static Planes of(const std::vector<std::vector<T>>& planes) {
    Planes p;
    for (const auto& plane : planes) {
      std::vector<std::uint8_t> b(plane.size() * sizeof(T));
      // An empty plane, as in the zero-frame case, skips memcpy, since data() of an empty vector
      // may be null.
      if (!b.empty()) std::memcpy(b.data(), plane.data(), b.size());
      p.bytes.push_back(std::move(b));
    }
    for (const auto& b : p.bytes) p.pointers.push_back(b.data());
    return p;
  }
};

struct Case {
  std::string name;
  SampleFormat format;
  bool planar;
  std::uint16_t channels;
  std::size_t frames;
  Planes planes;
  std::vector<std::int32_t> expected;
};

TEST(ConvertBufferToI32, ConvertsEachSupportedFormatInterleaved) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Case> cases;
  // Sixteen-bit samples move up by 16 bits: 1 gives 65536, and -32768 gives -2147483648, which is
  // kMin exactly.
  cases.push_back({"s16 scales by 65536", SampleFormat::s16, false, 1, 4,
                   Planes::of<std::int16_t>({{1, -32768, 32767, 0}}),
                   {65536, kMin, 32767 * 65536, 0}});
  // s32 passes through unchanged: 8388607 · 256 = 2147483392 stays as it is.
  cases.push_back({"s32 (24-bit left-justified) unchanged", SampleFormat::s32, false, 1, 3,
                   Planes::of<std::int32_t>({{8388607 * 256, kMin, kMax}}),
                   {2147483392, kMin, kMax}});
  // 0.5 · 2^31 = 1073741824. 1.5 clamps to 1.0, whose 2^31 is one past kMax and saturates there.
  // -1.0 lands on kMin exactly, and NaN gives 0.
  cases.push_back({"f32 clamps, scales by 2^31, saturates, NaN is 0", SampleFormat::f32, false, 1, 6,
                   Planes::of<float>({{0.5f, 1.5f, -1.0f, nan, 1.0f, -0.25f}}),
                   {1073741824, kMax, kMin, 0, kMax, -536870912}});
  // 1e-9 · 2^31 ≈ 2.147 becomes 2, and its negative becomes -2.
  cases.push_back({"f32 truncates toward zero", SampleFormat::f32, false, 1, 2,
                   Planes::of<float>({{1e-9f, -1e-9f}}), {2, -2}});
  // Channel planes {1, 2} and {3, 4} interleave frame by frame as 1, 3, 2, 4, each then scaled by
  // 65536.
  cases.push_back({"planar stereo s16 interleaves by frame", SampleFormat::s16, true, 2, 2,
                   Planes::of<std::int16_t>({{1, 2}, {3, 4}}), {65536, 196608, 131072, 262144}});
  cases.push_back({"interleaved stereo s16 gives the same", SampleFormat::s16, false, 2, 2,
                   Planes::of<std::int16_t>({{1, 3, 2, 4}}), {65536, 196608, 131072, 262144}});
  // Frame 0 takes 0.5, 0.25 and 1.0 from the three planes, with 1.0 saturating to kMax. Frame 1
  // takes their negatives, with -1.0 landing on kMin.
  cases.push_back({"planar three-channel f32", SampleFormat::f32, true, 3, 2,
                   Planes::of<float>({{0.5f, -0.5f}, {0.25f, -0.25f}, {1.0f, -1.0f}}),
                   {1073741824, 536870912, kMax, -1073741824, -536870912, kMin}});
  cases.push_back({"planar s32 equals its interleaved form", SampleFormat::s32, true, 2, 2,
                   Planes::of<std::int32_t>({{10, 20}, {-10, -20}}), {10, -10, 20, -20}});
  // Zero frames over two empty planes must still succeed and give an empty list.
  cases.push_back({"no frames gives an empty list", SampleFormat::s16, true, 2, 0,
                   Planes::of<std::int16_t>({{}, {}}), {}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleBufferView view{.format = c.format,
                          .planar = c.planar,
                          .channels = c.channels,
                          .frames = c.frames,
                          .planes = c.planes.pointers,
                          .sample_rate = 0,
                          .roles = {}};
    Result<std::vector<std::int32_t>> out = convert_buffer_to_i32(view);
    // A failed row stops the whole test here, with the converter's error text printed.
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(ConvertBufferToI32, UnsupportedFormatFailsEvenWithoutFrames) {
  Planes bytes = Planes::of<std::uint8_t>({{128, 255}});
  // Refused at zero frames as well as at two, so the format is rejected whatever the frame count.
  for (std::size_t frames : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(frames);
    SampleBufferView view{.format = SampleFormat::unsupported,
                          .planar = false,
                          .channels = 1,
                          .frames = frames,
                          .planes = bytes.pointers,
                          .sample_rate = 0,
                          .roles = {}};
    Result<std::vector<std::int32_t>> out = convert_buffer_to_i32(view);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Unsupported sample format");
  }
}

TEST(DuplicateMonoToStereo, EverySampleTwiceInARow) {
  std::vector<std::int32_t> mono{7, kMin, kMax};
  EXPECT_EQ(duplicate_mono_to_stereo(mono), (std::vector<std::int32_t>{7, 7, kMin, kMin, kMax, kMax}));
  EXPECT_TRUE(duplicate_mono_to_stereo({}).empty());
}

TEST(DownmixToStereo, FoldsSurroundChannelsWithoutClipping) {
  using R = ChannelRole;
  // Six channels in 5.1 order. The surround pair carries the same left and right roles as the
  // front pair.
  const std::vector<ChannelRole> five_one{R::left, R::right, R::centre, R::lfe, R::left, R::right};
  // The sum of the weights feeding one side is front 1 plus centre and surround at 0.7071 each,
  // about 2.41421. Dividing by it maps full scale on every channel to full scale out, so nothing
  // clips. Front left a = 1e9 alone gives 1e9 / 2.41421 ≈ 414213562.
  const double side = 1.0 + 2 * 0.70710678118654752;  // front + centre + surround weights
  struct Row {
    std::string name;
    std::vector<std::int32_t> frame;
    std::int32_t left, right;
  };
  const std::int32_t a = 1'000'000'000;
  const std::vector<Row> rows{
      {"front left stays left", {a, 0, 0, 0, 0, 0}, static_cast<std::int32_t>(std::lround(a / side)), 0},
      {"centre splits evenly", {0, 0, a, 0, 0, 0},
       static_cast<std::int32_t>(std::lround(a * 0.70710678118654752 / side)),
       static_cast<std::int32_t>(std::lround(a * 0.70710678118654752 / side))},
      {"LFE is dropped", {0, 0, 0, a, 0, 0}, 0, 0},
      {"surround right goes right", {0, 0, 0, 0, 0, a}, 0,
       static_cast<std::int32_t>(std::lround(a * 0.70710678118654752 / side))},
      {"full scale everywhere stays in range", {kMax, kMax, kMax, kMax, kMax, kMax}, kMax, kMax},
      {"negative full scale everywhere", {kMin, kMin, kMin, kMin, kMin, kMin}, kMin, kMin},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::int32_t> out = downmix_to_stereo(r.frame, five_one);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], r.left);
    EXPECT_EQ(out[1], r.right);
  }
  // Frames are kept in order: two frames in, two stereo frames out.
  std::vector<std::int32_t> two_frames{a, 0, 0, 0, 0, 0, 0, a, 0, 0, 0, 0};
  std::vector<std::int32_t> out = downmix_to_stereo(two_frames, five_one);
  ASSERT_EQ(out.size(), 4u);
  // The first frame holds front left and the second holds front right, so each lands only on its
  // own side of its own pair.
  EXPECT_GT(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_GT(out[3], 0);
}

}  // namespace
}  // namespace lumirel
