// test-labels: concurrency
#include "main/start_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "support/eventually.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

TEST(StartGate, ANewcomerStopsTheStartsBeforeItAndWaitsForTheirTurns) {
  StartGate gate;
  auto first = std::make_shared<PlaybackControl>();
  auto second = std::make_shared<PlaybackControl>();
  std::optional<StartGate::Turn> held(gate.take_turn(first));
  EXPECT_FALSE(first->finished);

  auto got_turn = std::make_shared<std::promise<void>>();
  auto waiter = std::async(std::launch::async, [&] {
    StartGate::Turn turn = gate.take_turn(second);
    got_turn->set_value();
    // Holds the turn until a stop command arrives behind it.
    ASSERT_TRUE(eventually([&] { return gate.queued() == 2; }));
  });
  ASSERT_TRUE(eventually([&] { return gate.queued() == 2; }));
  EXPECT_TRUE(first->finished) << "the waiting start is stopped as the newcomer arrives";
  EXPECT_FALSE(second->finished);
  auto turn_future = got_turn->get_future();
  EXPECT_EQ(turn_future.wait_for(0ms), std::future_status::timeout) << "no turn while the first holds it";

  held.reset();
  turn_future.get();
  StartGate::Turn stop_turn = gate.take_turn(nullptr);  // a stop: registers nothing
  EXPECT_TRUE(second->finished);
  waiter.get();
}

TEST(StartGate, AStartThatLeftItsTurnIsNoLongerStopped) {
  StartGate gate;
  auto done = std::make_shared<PlaybackControl>();
  { StartGate::Turn turn = gate.take_turn(done); }
  auto next = std::make_shared<PlaybackControl>();
  StartGate::Turn turn = gate.take_turn(next);
  EXPECT_FALSE(done->finished) << "a stored session is the stop rule's, not the gate's";
  EXPECT_EQ(gate.queued(), 1u);
}

}  // namespace
}  // namespace lumirel
