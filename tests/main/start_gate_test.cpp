// test-labels: concurrency
#include "main/start_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "support/eventually.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

constexpr PlaybackSource kStream = PlaybackSource::stream;
constexpr PlaybackSource kOnDemand = PlaybackSource::ondemand;
constexpr PlaybackSource kLocal = PlaybackSource::local;
constexpr PlaybackSource kStimmton = PlaybackSource::stimmton;

// A start holds its turn; a newcomer arrives. A play ends and waits for every pending
// start; a stop only for one of its own source.
TEST(StartGate, ANewcomerEndsAndWaitsForExactlyThePendingStartsItMust) {
  struct Case {
    const char* name;
    PlaybackSource held;
    bool newcomer_plays;
    PlaybackSource newcomer;
    bool ends_and_waits;
  } cases[] = {
      {"a play ends a start of its own source", kLocal, true, kLocal, true},
      {"a play ends a start of another source", kStream, true, kLocal, true},
      {"stop_local ends a local start", kLocal, false, kLocal, true},
      {"stop_local leaves a catalogue start alone", kOnDemand, false, kLocal, false},
      {"stop_ondemand leaves a local start alone", kLocal, false, kOnDemand, false},
      {"stop_local does not wait behind a buffering stream", kStream, false, kLocal, false},
      {"stop_stream ends a stream start", kStream, false, kStream, true},
      {"stop_stimmton leaves a stream start alone", kStream, false, kStimmton, false},
      {"stop_stimmton ends a tone start", kStimmton, false, kStimmton, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartGate gate;
    std::atomic<int> cancel_calls{0};
    std::optional<StartGate::Turn> held(gate.take_start_turn(c.held, [&] { ++cancel_calls; }));
    std::atomic<bool> entered{false};
    std::promise<void> release;
    auto newcomer = std::async(std::launch::async, [&, released = release.get_future()]() mutable {
      StartGate::Turn turn = c.newcomer_plays ? gate.take_start_turn(c.newcomer) : gate.take_stop_turn(c.newcomer);
      entered = true;
      EXPECT_FALSE(turn.cancelled());
      released.wait();
    });
    if (c.ends_and_waits) {
      ASSERT_TRUE(eventually([&] { return gate.queued() == 2; }));
      EXPECT_EQ(newcomer.wait_for(0ms), std::future_status::timeout) << "no turn while the start holds one";
      EXPECT_FALSE(entered);
    } else {
      EXPECT_TRUE(eventually([&] { return entered.load(); })) << "the stop goes on at once";
    }
    EXPECT_EQ(held->cancelled(), c.ends_and_waits);
    EXPECT_EQ(cancel_calls.load(), c.ends_and_waits ? 1 : 0);
    release.set_value();
    held.reset();
    newcomer.get();
    EXPECT_EQ(gate.queued(), 0u);
  }
}

TEST(StartGate, AStartEndedWhileItWaitsKnowsItAndIsEndedOnlyOnce) {
  StartGate gate;
  std::optional<StartGate::Turn> first(gate.take_start_turn(kStream));
  std::atomic<int> second_cancels{0};
  std::promise<bool> second_saw;
  auto second = std::async(std::launch::async, [&] {
    StartGate::Turn turn = gate.take_start_turn(kLocal, [&] { ++second_cancels; });
    second_saw.set_value(turn.cancelled());
  });
  ASSERT_TRUE(eventually([&] { return gate.queued() == 2; }));
  EXPECT_TRUE(first->cancelled());

  // stop_local ends the waiting local start and, as the stream is not its source, does
  // not wait for it: the local start is the only earlier command of its source.
  auto stop = std::async(std::launch::async, [&] { StartGate::Turn t = gate.take_stop_turn(kLocal); });
  ASSERT_TRUE(eventually([&] { return gate.queued() == 3; }));
  // A play arriving now ends both again; the local start's cancel runs once all the same.
  auto third = std::async(std::launch::async, [&] { StartGate::Turn t = gate.take_start_turn(kOnDemand); });
  ASSERT_TRUE(eventually([&] { return gate.queued() == 4; }));
  EXPECT_EQ(second_cancels.load(), 1);

  first.reset();
  EXPECT_TRUE(second_saw.get_future().get());
  stop.get();
  third.get();
}

TEST(StartGate, AStartThatLeftItsTurnIsNoLongerEnded) {
  StartGate gate;
  bool ended = false;
  { StartGate::Turn turn = gate.take_start_turn(kOnDemand, [&] { ended = true; }); }
  StartGate::Turn next = gate.take_start_turn(kLocal);
  EXPECT_FALSE(ended) << "a stored session is the stop rule's, not the gate's";
  EXPECT_EQ(gate.queued(), 1u);
}

// Entering is the half the dispatcher does on the UI thread: it never blocks, so calls
// enter one after the other in the order they arrive, and that order holds whichever
// command then waits first.
TEST(StartGate, EnteringTakesThePlaceInArrivalOrderWithoutWaiting) {
  StartGate gate;
  std::optional<StartGate::Turn> play(gate.enter_start(kLocal));
  StartGate::Turn stop = gate.enter_stop(kLocal);
  StartGate::Turn tone = gate.enter_start(kStimmton);
  EXPECT_EQ(gate.queued(), 3u);
  EXPECT_TRUE(play->cancelled()) << "the stop that came after the play ended it as it arrived";
  EXPECT_FALSE(stop.cancelled());
  EXPECT_FALSE(tone.cancelled());

  // What ends a start may be handed over after the start was ended: it runs at once.
  int ends = 0;
  play->on_cancel([&] { ++ends; });
  EXPECT_EQ(ends, 1);

  // The stop waits for the play that came before it, however late the play's own task
  // runs; the tone, a play, waits for both.
  auto stopped = std::async(std::launch::async, [&] { stop.wait(); });
  auto toned = std::async(std::launch::async, [&] { tone.wait(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  play->wait();
  play.reset();
  stopped.get();
  EXPECT_EQ(toned.wait_for(0ms), std::future_status::timeout);
  {
    StartGate::Turn left = std::move(stop);
  }
  toned.get();
  EXPECT_FALSE(tone.cancelled()) << "a stop ends only starts that came before it";
}

}  // namespace
}  // namespace lumirel
