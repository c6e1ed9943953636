// test-labels: concurrency
#include "stimmton/stimmton_generator.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

std::int32_t scaled(double gain) { return static_cast<std::int32_t>(gain * 2147483647.0); }

// Receives until the queue closes (the tone thread has dropped its sending end),
// raising the stop flag once `stop_after_blocks` blocks have arrived.
std::vector<AudioChunk> receive_all(ChunkReceiver& receiver, std::atomic<bool>& stop_flag,
                                    std::size_t stop_after_blocks) {
  std::vector<AudioChunk> blocks;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    Received r = receiver.receive(100ms);
    if (r.status == ReceiveStatus::closed) break;
    if (r.status == ReceiveStatus::block) {
      blocks.push_back(std::move(r.chunk));
      if (blocks.size() == stop_after_blocks) stop_flag.store(true);
    }
  }
  return blocks;
}

TEST(StimmtonGenerator, StopAtFullLevelSendsTheFadeOutThenPrintsTheLine) {
  log::ScopedCapture capture;
  auto [sender, receiver] = make_output_queue();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  // A quarter of the rate: frame 4k+1 carries the envelope itself.
  std::thread tone(run_stimmton_generator, std::move(sender), stop_flag, 48000.0, 192000u);

  // 20 blocks are 10,240 frames, past the 9,600-frame fade-in; the tone thread runs up
  // to 9 blocks ahead, so it sees the stop somewhere after that.
  std::vector<AudioChunk> blocks = receive_all(receiver, *stop_flag, 20);
  tone.join();

  std::vector<std::int32_t> left;
  std::vector<std::size_t> frames_per_block;
  for (const AudioChunk& b : blocks) {
    ASSERT_EQ(b.channels, 2);
    ASSERT_EQ(b.samples.size() % 2, 0u);
    frames_per_block.push_back(b.samples.size() / 2);
    for (std::size_t i = 0; i < b.samples.size(); i += 2) {
      ASSERT_EQ(b.samples[i], b.samples[i + 1]);
      left.push_back(b.samples[i]);
    }
  }
  ASSERT_GE(left.size(), 9601u + 9600u);
  const std::size_t m = left.size() - 9601;  // where the fade-out began
  EXPECT_EQ(m % 512, 0u);
  EXPECT_GE(m, 10240u);
  EXPECT_EQ(left.front(), 0);
  EXPECT_EQ(left[m - 3], 2147483647);  // still full level just before
  EXPECT_EQ(left[m - 1], -2147483647);
  EXPECT_EQ(left[m + 1], scaled(1.0 - 1.0 / 9600.0));
  EXPECT_EQ(left.back(), 0);

  // The fade-out's 9,601 frames: 18 whole blocks and a last one of 385.
  ASSERT_GE(frames_per_block.size(), 19u);
  std::vector<std::size_t> tail(frames_per_block.end() - 19, frames_per_block.end());
  std::vector<std::size_t> expected(18, 512);
  expected.push_back(385);
  EXPECT_EQ(tail, expected);
  for (std::size_t i = 0; i + 19 < frames_per_block.size(); ++i) EXPECT_EQ(frames_per_block[i], 512u);

  EXPECT_EQ(capture.out_lines(), std::vector<std::string>{std::string(kStimmtonFadeOutComplete)});
}

TEST(StimmtonGenerator, EndsQuietlyWhenTheOutputIsGone) {
  log::ScopedCapture capture;
  {
    // Gone before the first send.
    auto [sender, receiver] = make_output_queue();
    { ChunkReceiver dropped = std::move(receiver); }
    run_stimmton_generator(std::move(sender), std::make_shared<std::atomic<bool>>(false), 440.0,
                           96000);
  }
  {
    // Gone while the tone is blocked on the full queue.
    auto [sender, receiver] = make_output_queue();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::thread tone(run_stimmton_generator, std::move(sender), stop_flag, 440.0, 96000u);
    for (int taken = 0; taken < 3;) {
      if (receiver.receive(100ms).status == ReceiveStatus::block) ++taken;
    }
    stop_flag->store(true);  // the fade-out cannot get through an output that has ended
    { ChunkReceiver dropped = std::move(receiver); }
    tone.join();
  }
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace lumirel
