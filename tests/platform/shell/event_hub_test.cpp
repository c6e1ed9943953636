// test-labels: concurrency
#include "platform/shell/event_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "support/fake_ui_loop.h"

namespace lumirel::shell {
namespace {

using testing_support::FakeUiLoop;

struct Delivery {
  std::int64_t callback;
  std::string payload;
  bool operator==(const Delivery&) const = default;
};

class EventHubTest : public ::testing::Test {
 protected:
  // The hub posts each piece of work onto FakeUiLoop, and deliveries happen only when the test
  // thread runs the loop; the delivery callback checks that it runs on that thread.
  void attach() {
    hub->attach([this](std::function<void()> fn) { loop.post(std::move(fn)); },
                [this](std::int64_t id, const std::string& payload) {
                  EXPECT_EQ(std::this_thread::get_id(), ui_thread);
                  delivered.push_back({id, payload});
                });
  }
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  FakeUiLoop loop;
  // Taken when the fixture is built, on the thread that later runs loop.run.
  std::thread::id ui_thread = std::this_thread::get_id();
  std::vector<Delivery> delivered;  // UI thread only
};

TEST_F(EventHubTest, EventsBeforeTheWindowExistsAreRefused) {
  // Before attach the hub has nowhere to deliver, so emit fails right away.
  auto r = hub->emit("now-playing", R"({"artist":"A","title":"T"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no window to deliver events to");
}

TEST_F(EventHubTest, EmitsFromWorkerThreadsReachEveryListenerOfThatEventOnTheUiThread) {
  attach();
  hub->listen("now-playing", 11);
  hub->listen("now-playing", 12);
  hub->listen("update-progress", 13);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([this, i] {
      EXPECT_TRUE(hub->emit("now-playing", R"({"artist":"A","title":")" + std::to_string(i) + "\"}").ok());
    });
  for (auto& w : workers) w.join();
  // Emits from workers only post work; nothing is delivered until the UI loop runs.
  EXPECT_TRUE(delivered.empty());  // nothing runs off the UI thread
  ASSERT_TRUE(loop.run(4));
  // 8 = 4 emits times the two now-playing listeners; listener 13 belongs to another event and gets
  // none.
  ASSERT_EQ(delivered.size(), 8u);
  for (const Delivery& d : delivered) EXPECT_TRUE(d.callback == 11 || d.callback == 12);
}

TEST_F(EventHubTest, UnlistenAndANewPageEndSubscriptions) {
  attach();
  std::uint32_t first = hub->listen("now-playing", 1);
  std::uint32_t second = hub->listen("now-playing", 2);
  EXPECT_NE(first, second);
  // An id removes a subscription only together with the event it was made for.
  EXPECT_FALSE(hub->unlisten("update-progress", first));  // the event must match too
  EXPECT_TRUE(hub->unlisten("now-playing", first));
  EXPECT_FALSE(hub->unlisten("now-playing", first));
  ASSERT_TRUE(hub->emit("now-playing", "null").ok());
  ASSERT_TRUE(loop.run(1));
  EXPECT_EQ(delivered, (std::vector<Delivery>{{2, "null"}}));

  // As for a new page, every subscription ends, so the next emit posts work that delivers nothing.
  hub->clear();
  ASSERT_TRUE(hub->emit("now-playing", "null").ok());
  ASSERT_TRUE(loop.run(1));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(EventHubTest, PayloadMustBeOneJsonValue) {
  attach();
  for (const char* payload : {"", "{", "{\"a\":1} trailing", "undefined"}) {
    SCOPED_TRACE(payload);
    // The payload must parse as exactly one JSON value; an empty string, an unclosed object,
    // trailing text and a bare word all fail.
    auto r = hub->emit("now-playing", payload);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "event payload is not JSON");
  }
  // Refused payloads post no work at all.
  EXPECT_EQ(loop.pending(), 0u);
}

TEST_F(EventHubTest, ChannelMessagesReachTheirCallbackInOrderWithoutAListener) {
  const Channel channel = hub->open_channel(5);
  // A channel can be opened before attach, but sending still needs a window.
  EXPECT_EQ(hub->send_to_channel(channel, "null").error(), "no window to deliver events to");
  attach();
  hub->listen("now-playing", 7);  // a subscription is no channel: it gets none of these
  std::thread worker([this, channel] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(hub->send_to_channel(channel, std::to_string(i)).ok());
    // Channel payloads get the same JSON check as emits.
    EXPECT_EQ(hub->send_to_channel(channel, "{").error(), "event payload is not JSON");
  });
  worker.join();
  ASSERT_TRUE(loop.run(50));
  ASSERT_EQ(delivered.size(), 50u);
  // Messages from one sender arrive in the order sent, all to callback 5.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(delivered[i], (Delivery{5, std::to_string(i)}));
}

// After a crash the new page numbers its callbacks from 1 again: the old page's
// download must not reach the new page's callback of the same id.
TEST_F(EventHubTest, ANewDocumentClosesTheChannelsOfTheOldOneAlsoForMessagesStillQueued) {
  attach();
  const Channel old_page = hub->open_channel(1);
  ASSERT_TRUE(hub->send_to_channel(old_page, R"({"event":"Progress"})").ok());
  EXPECT_TRUE(hub->channel_open(old_page));
  hub->clear();
  EXPECT_FALSE(hub->channel_open(old_page));
  // Sending on a closed channel still returns ok, but neither this message nor the one queued
  // before clear is delivered; of the three posted, only the new page's reaches callback 1.
  ASSERT_TRUE(hub->send_to_channel(old_page, R"({"event":"Finished"})").ok());
  const Channel new_page = hub->open_channel(1);
  EXPECT_TRUE(hub->channel_open(new_page));
  ASSERT_TRUE(hub->send_to_channel(new_page, "null").ok());
  ASSERT_TRUE(loop.run(3));
  EXPECT_EQ(delivered, (std::vector<Delivery>{{1, "null"}}));
}

TEST_F(EventHubTest, ADeliveryQueuedWhenTheHubGoesIsDropped) {
  attach();
  hub->listen("now-playing", 1);
  ASSERT_TRUE(hub->emit("now-playing", "null").ok());
  // The hub goes while its delivery is still queued; running that work afterwards delivers
  // nothing.
  hub.reset();
  ASSERT_TRUE(loop.run(1));
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace lumirel::shell
