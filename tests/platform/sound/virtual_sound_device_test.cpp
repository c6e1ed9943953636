/*
 * Exercises VirtualSoundDevice on a ManualClock through the same endpoint, client and
 * render-client calls a real device takes. Playback drains the buffer at the stream rate only
 * while the stream is started. Writes are checked against the free room and against whole frames.
 * Scripted failures and blocked steps imitate a misbehaving device. record returns counts, the
 * recent calls and whatever samples were asked to be kept.
 */
#include "platform/sound/virtual_sound_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace lumirel {
namespace {

using namespace std::chrono_literals;

// Keeps the endpoint beside its client so both live as long as the test's Opened value.
struct Opened {
  std::unique_ptr<AudioEndpoint> endpoint;
  std::unique_ptr<AudioClient> client;
};

Opened open(VirtualSoundDevice& d) {
  Opened o;
  auto e = d.default_render_endpoint();
  EXPECT_TRUE(e.ok());
  // EXPECT rather than ASSERT lets open return a partial Opened; the caller then finds a null
  // client after an already-reported failure.
  if (!e.ok()) return o;
  o.endpoint = std::move(e).value();
  auto c = o.endpoint->activate();
  EXPECT_TRUE(c.ok());
  if (c.ok()) o.client = std::move(c).value();
  return o;
}

TEST(VirtualSoundDevice, PlaysItsBufferAtTheStreamRateOnTheClock) {
  ManualClock clock;
  VirtualSoundDevice d{clock};
  Opened o = open(d);
  ASSERT_TRUE(o.client->initialize(stream_params_for(ShareMode::shared, 44100)).ok());
  // 220500 frames is the 5 s buffer stream_params_for asks for: 5 × 44100.
  EXPECT_EQ(o.client->buffer_size_frames().value(), 220500u) << "5 s at 44.1 kHz";
  auto render = std::move(o.client->render_client()).value();
  std::vector<std::int32_t> samples(2000, 9);
  ASSERT_TRUE(render->write_frames(samples, 1000).ok());

  clock.advance(1s);
  // Before start, a whole second of clock time leaves all 1000 written frames queued.
  EXPECT_EQ(o.client->current_padding_frames().value(), 1000u) << "nothing plays before start";
  ASSERT_TRUE(o.client->start().ok());
  // 44.1 frames per millisecond: the fractions add up instead of getting lost.
  for (int i = 0; i < 10; ++i) {
    clock.advance(1ms);
    (void)o.client->current_padding_frames();
  }
  // Ten 1 ms steps at 44.1 frames each add up to 441 played frames. Rounding each step down to 44
  // would leave 1000 − 440 instead.
  EXPECT_EQ(o.client->current_padding_frames().value(), 1000u - 441u);
  clock.advance(1s);
  // Another second would play 44100 frames, far more than the 559 left, so padding stops at zero.
  EXPECT_EQ(o.client->current_padding_frames().value(), 0u) << "an empty buffer plays silence";

  ASSERT_TRUE(o.client->stop().ok());
  ASSERT_TRUE(render->write_frames(samples, 1000).ok());
  clock.advance(1s);
  // While stopped, the second 1000 frames stay queued even though a full second passes.
  EXPECT_EQ(o.client->current_padding_frames().value(), 1000u) << "a stopped stream does not play";

  auto rec = d.record();
  // write_sizes lists each write's frame count in order.
  EXPECT_EQ(rec.write_sizes, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_EQ(rec.frames_written(), 2000u);
}

// A long play holds only what was asked for: the samples of the first frames and the
// recent calls. The frames are counted all the same; without asking, no samples stay.
TEST(VirtualSoundDevice, ALongPlayKeepsTheAskedFramesAndTheRecentCallsOnly) {
  // Each run writes three times the kept-call limit: first with no samples kept, then keeping the
  // first 1500 frames.
  constexpr std::size_t kKept = VirtualDeviceRecord::kKeptCalls;
  constexpr std::size_t kWrites = 3 * kKept;
  for (const std::uint64_t keep : {std::uint64_t{0}, std::uint64_t{1500}}) {
    SCOPED_TRACE(keep);
    ManualClock clock;
    VirtualSoundDevice d{clock};
    if (keep) d.keep_samples(keep);
    Opened o = open(d);
    ASSERT_TRUE(o.client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
    auto render = std::move(o.client->render_client()).value();
    ASSERT_TRUE(o.client->start().ok());
    std::vector<std::int32_t> block(2000);
    for (std::size_t i = 0; i < kWrites; ++i) {
      std::fill(block.begin(), block.end(), static_cast<std::int32_t>(i + 1));
      // 21 ms at 48 kHz plays 1008 frames, so the previous 1000 have drained and every write finds
      // room.
      clock.advance(21ms);  // a little more than the 1000 frames play for
      ASSERT_TRUE(o.client->current_padding_frames().ok());
      ASSERT_TRUE(render->write_frames(block, 1000).ok()) << i;
    }

    const VirtualDeviceRecord rec = d.record();
    EXPECT_EQ(rec.frames_written(), kWrites * 1000);
    EXPECT_EQ(rec.padding_calls, kWrites);
    std::vector<std::int32_t> first(2 * keep, 1);
    // Keeping 1500 stereo frames means 3000 samples: the first write's 2000 ones, then the first
    // 1000 twos of the second write.
    if (keep) std::fill(first.begin() + 2000, first.end(), 2);
    EXPECT_EQ(rec.samples, first) << "the first frames, as written";
    // Only bounds are checked: at least the limit and below twice it, after three times the limit
    // of writes.
    EXPECT_GE(rec.write_sizes.size(), kKept);
    EXPECT_LT(rec.write_sizes.size(), 2 * kKept);
    EXPECT_GE(rec.calls.size(), kKept);
    EXPECT_LT(rec.calls.size(), 2 * kKept);
    EXPECT_EQ(rec.calls.back(), "write 1000");
  }
}

TEST(VirtualSoundDevice, RefusesWritesBeyondTheRoomOrOfPartFrames) {
  ManualClock clock;
  VirtualSoundDevice d{clock};
  // A 4-frame buffer that never drains makes the room exact: after one 3-frame write, only 1 frame
  // is left.
  d.set_buffer_frames(4);
  d.set_draining(false);
  Opened o = open(d);
  ASSERT_TRUE(o.client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
  auto render = std::move(o.client->render_client()).value();
  std::vector<std::int32_t> six(6, 1);
  // Five samples cannot fill three stereo frames, so the write fails with code 0x88890011 in its
  // text.
  auto part = render->write_frames(std::span(six).first(5), 3);
  ASSERT_FALSE(part.ok());
  EXPECT_NE(part.error().find("(0x88890011)"), std::string::npos);
  ASSERT_TRUE(render->write_frames(six, 3).ok());
  EXPECT_FALSE(render->write_frames(six, 3).ok()) << "only one frame of room is left";
  // Refused writes add nothing to the record.
  EXPECT_EQ(d.record().frames_written(), 3u);
}

TEST(VirtualSoundDevice, FailsAStepAfterKCallsUntilCleared) {
  ManualClock clock;
  VirtualSoundDevice d{clock};
  Opened o = open(d);
  ASSERT_TRUE(o.client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
  // Padding succeeds twice and then fails on every call until clear_failure is called.
  d.fail_step(DeviceStep::padding, device_error::kDeviceInvalidated, 2);
  EXPECT_TRUE(o.client->current_padding_frames().ok());
  EXPECT_TRUE(o.client->current_padding_frames().ok());
  for (int i = 0; i < 2; ++i) {
    auto r = o.client->current_padding_frames();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The virtual device returned an error: The audio device has been removed or disabled (0x88890004)");
  }
  d.clear_failure(DeviceStep::padding);
  EXPECT_TRUE(o.client->current_padding_frames().ok());
  auto rec = d.record();
  EXPECT_EQ(rec.padding_calls, 3u) << "failed calls are listed, not counted as queries";
  // The record names each step, gives initialize its rate and mode, and marks failed padding calls
  // as failed.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"endpoint", "activate", "initialize 48000 shared", "padding",
                                                 "padding failed", "padding failed", "padding"}));
}

TEST(VirtualSoundDevice, AcceptsOnlyTheGivenPairsAndOneExclusiveHolder) {
  ManualClock clock;
  VirtualSoundDevice d{clock};
  // After restrict_shared, shared mode is also held to the accepted pairs, which here are 48000
  // shared and 96000 exclusive.
  d.restrict_shared();
  d.accept(48000, ShareMode::shared);
  d.accept(96000, ShareMode::exclusive);
  struct Case {
    ShareMode mode;
    std::uint32_t rate;
    bool ok;
  };
  const Case cases[] = {{ShareMode::shared, 48000, true},
                        {ShareMode::shared, 192000, false},
                        {ShareMode::exclusive, 96000, true},
                        {ShareMode::exclusive, 192000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate));
    // Each case opens a fresh client that is destroyed at the end of its iteration, so no
    // exclusive holder survives the loop.
    Opened o = open(d);
    EXPECT_EQ(o.client->initialize(stream_params_for(c.mode, c.rate)).ok(), c.ok);
  }

  Opened holder = open(d);
  ASSERT_TRUE(holder.client->initialize(stream_params_for(ShareMode::exclusive, 96000)).ok());
  // While one client holds exclusive mode, neither another exclusive client nor a shared one can
  // initialize, even at accepted rates. Both fail with 0x8889000A.
  for (ShareMode mode : {ShareMode::exclusive, ShareMode::shared}) {
    Opened other = open(d);
    auto r = other.client->initialize(stream_params_for(mode, mode == ShareMode::shared ? 48000 : 96000));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(0x8889000A)"), std::string::npos);
  }
  // Destroying the holder's client frees exclusive mode for the next client.
  holder.client.reset();
  Opened after = open(d);
  EXPECT_TRUE(after.client->initialize(stream_params_for(ShareMode::exclusive, 96000)).ok());
}

// A blocked start or stop waits, without holding the device's lock, until unblocked;
// once the device answers new calls, a later client's call goes through while the
// waiting one stays held.
TEST(VirtualSoundDevice, ABlockedStepWaitsUntilUnblockedAndOtherCallsGoOn) {
  // Runs once with start blocked and once with stop; stop needs a started stream first.
  for (DeviceStep step : {DeviceStep::start, DeviceStep::stop}) {
    SCOPED_TRACE(step == DeviceStep::start ? "start" : "stop");
    ManualClock clock;
    VirtualSoundDevice d{clock};
    Opened o = open(d);
    ASSERT_TRUE(o.client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
    if (step == DeviceStep::stop) {
      ASSERT_TRUE(o.client->start().ok());
    }
    d.block_step(step);
    // The blocked call runs on its own thread so the test thread can probe the device meanwhile.
    auto call = std::async(std::launch::async,
                           [&] { return step == DeviceStep::start ? o.client->start() : o.client->stop(); });
    // Waits up to 20 s until one call is held at the step, so the checks below do not race the
    // thread's start.
    ASSERT_TRUE(d.wait_blocked(step, 1, 20s));
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(o.client->current_padding_frames().ok()) << "the device's lock is free meanwhile";
    EXPECT_EQ(d.blocked_calls(step), 1);

    Opened later = open(d);
    ASSERT_TRUE(later.client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
    if (step == DeviceStep::stop) {
      ASSERT_TRUE(later.client->start().ok());
    }
    // Calls made from now on pass the step, while the call already held stays blocked.
    d.answer_new_calls(step);
    EXPECT_TRUE((step == DeviceStep::start ? later.client->start() : later.client->stop()).ok());
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "the old call stays held";
    EXPECT_EQ(d.blocked_calls(step), 1);

    // Only unblock_step frees the held call; blocked_calls then drops to 0.
    d.unblock_step(step);
    EXPECT_TRUE(call.get().ok());
    EXPECT_EQ(d.blocked_calls(step), 0);
  }
}

}  // namespace
}  // namespace lumirel
