// test-labels: concurrency
#include "audio/output_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/eventually.h"

namespace lumirel {
namespace {

using testing_support::eventually;
using namespace std::chrono_literals;

// The samples {tag, -tag} identify each block, so the order of arrival can be checked.
AudioChunk block(std::int32_t tag) { return AudioChunk{{tag, -tag}, 2}; }

TEST(OutputQueue, HoldsEightBlocksAndBlocksTheNinthUntilOneIsTaken) {
  auto [tx, rx] = make_output_queue();
  std::atomic<int> sent{0};
  // The producer takes the only sender, so the queue closes once the thread ends.
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 9; ++i) {
      ASSERT_TRUE(tx.send(block(i)).ok());
      sent.store(i + 1);
    }
  });
  // Waits until eight blocks are queued, the capacity this test relies on, before checking that
  // the ninth send has not returned.
  ASSERT_TRUE(eventually([&] { return rx.size() == 8; }));
  // With eight waiting the ninth send cannot have completed.
  EXPECT_EQ(sent.load(), 8);

  for (int i = 0; i < 9; ++i) {
    Received r = rx.receive(10s);
    ASSERT_EQ(r.status, ReceiveStatus::block);
    EXPECT_EQ(r.chunk.samples, block(i).samples) << "blocks leave in the order they came";
  }
  producer.join();
  EXPECT_EQ(sent.load(), 9);
  // The only sender ended with the producer: closed, and only now.
  EXPECT_EQ(rx.receive(10s).status, ReceiveStatus::closed);
}

TEST(OutputQueue, ClosesOnlyWhenEverySenderIsGoneAndNothingWaits) {
  auto [tx, rx] = make_output_queue();
  // Nothing is queued and a sender is still alive, so the result is a timeout, not closed.
  EXPECT_EQ(rx.receive(1ms).status, ReceiveStatus::timeout);

  // The clone is a second sender; the queue stays open until both are gone.
  ChunkSender second = tx.clone();
  ASSERT_TRUE(tx.send(block(1)).ok());
  { ChunkSender gone = std::move(tx); }
  EXPECT_EQ(rx.receive(1ms).chunk.samples, block(1).samples);
  EXPECT_EQ(rx.receive(1ms).status, ReceiveStatus::timeout) << "the clone keeps the queue open";

  ASSERT_TRUE(second.send(block(2)).ok());
  { ChunkSender gone = std::move(second); }
  EXPECT_EQ(rx.receive(1ms).status, ReceiveStatus::block) << "a waiting block comes before closed";
  EXPECT_EQ(rx.receive(1ms).status, ReceiveStatus::closed);
}

TEST(OutputQueue, ClosedIsReportedToAReceiverAlreadyWaiting) {
  auto [tx, rx] = make_output_queue();
  // The sender is dropped on another thread, possibly after receive has already begun waiting.
  std::thread dropper([tx = std::move(tx)]() mutable { ChunkSender gone = std::move(tx); });
  // A long timeout: closing must wake the wait rather than let it run out.
  EXPECT_EQ(rx.receive(60s).status, ReceiveStatus::closed);
  dropper.join();
}

TEST(OutputQueue, DroppingTheReceiverFailsABlockedSendAndEveryLaterOne) {
  // A capacity of 2 makes the third send block.
  auto [tx, rx] = make_output_queue(2);
  ASSERT_TRUE(tx.send(block(1)).ok());
  ASSERT_TRUE(tx.send(block(2)).ok());
  std::atomic<bool> returned{false};
  Result<void> blocked_result = ok();
  std::thread producer([&] {
    blocked_result = tx.send(block(3));
    returned.store(true);
  });
  // This only samples the flag; it cannot prove the send is still blocked.
  EXPECT_FALSE(returned.load());
  { ChunkReceiver gone = std::move(rx); }
  producer.join();
  ASSERT_FALSE(blocked_result.ok());
  EXPECT_EQ(blocked_result.error(), kOutputQueueClosed);
  // After the receiver is gone, a new clone of the sender fails as well.
  EXPECT_FALSE(tx.send(block(4)).ok());
  EXPECT_FALSE(tx.clone().send(block(5)).ok());
}

TEST(OutputQueue, AnEmptySenderFailsAndAMovedBlockKeepsItsSamples) {
  // A default-constructed sender has no queue, so send fails, and so does a send on its clone.
  ChunkSender empty;
  EXPECT_FALSE(empty.send(block(1)).ok());
  EXPECT_FALSE(empty.clone().send(block(1)).ok());

  auto [tx, rx] = make_output_queue();
  AudioChunk big{std::vector<std::int32_t>(4096, 7), 2};
  const std::int32_t* data = big.samples.data();
  ASSERT_TRUE(tx.send(std::move(big)).ok());
  Received r = rx.receive(1ms);
  ASSERT_EQ(r.status, ReceiveStatus::block);
  // Comparing the data pointers shows the sample buffer itself travelled through the queue.
  EXPECT_EQ(r.chunk.samples.data(), data) << "the block moves through, it is not copied";
  EXPECT_EQ(r.chunk.channels, 2);
}

}  // namespace
}  // namespace lumirel
