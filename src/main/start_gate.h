#pragma once
// The order of the play and stop commands. Every play command and every stop command
// takes a turn here and holds it from its stop step until its session is stored (a
// stop: until its slot stop has returned).
//
// - A play command first ends every start that holds or waits for a turn, then waits
//   until every earlier command has left its turn; then it runs the stop rule. Two
//   sources therefore never start at once, and a start that waits long for its source
//   (a catalogue track for its download, the live stream for its first bytes) does not
//   hold up the next play.
// - A stop command of one source ends only the starts of that source, and waits only
//   for the earlier commands of that source: stop_local neither cancels a catalogue
//   start nor waits behind a buffering stream.
// - A stop of every source (the page that sent the commands is gone) ends every start
//   and waits for every earlier command, as a play does; every later command waits
//   for it.
//
// A start that was ended starts nothing more, and one ended after it started tears
// down what it started instead of storing it.
//
// A command's place in the order is the moment it enters, not the moment it gets its
// turn: the dispatcher enters each call on the UI thread as it arrives, and the call's
// task then waits for its turn. Two calls sent together therefore keep their order even
// when their tasks' threads start the other way round.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <vector>

namespace lumirel {

enum class PlaybackSource { stream, ondemand, local, stimmton };

class StartGate {
 public:
  class Turn {
   public:
    Turn(Turn&&) noexcept;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();  // leaves the turn; the commands waiting for it go on

    // True once a later command has ended this start: it must start nothing more and
    // tear down what it has started.
    bool cancelled() const noexcept;

    // Blocks until every earlier command this one waits for has left its turn. A turn
    // from take_start_turn or take_stop_turn has waited already.
    void wait();

    // What a later command calls when it ends this start, as for take_start_turn's
    // `on_cancel`; called here at once when the start has been ended already.
    void on_cancel(std::function<void()> on_cancel);

   private:
    friend class StartGate;
    struct Entry;
    Turn(StartGate& gate, std::shared_ptr<Entry> entry) : gate_(&gate), entry_(std::move(entry)) {}
    StartGate* gate_;
    std::shared_ptr<Entry> entry_;
  };

  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // For a play command of `source`. Ends every start holding or waiting for a turn
  // (marks it cancelled and calls its `on_cancel`), then blocks until every earlier
  // command has left its turn. `on_cancel` is called at most once, from the thread of
  // the command that ends this start, with the gate's lock held: it may only raise
  // flags (finish a PlaybackControl, raise a stream's own stop).
  Turn take_start_turn(PlaybackSource source, std::function<void()> on_cancel = {});

  // For a stop command of `source`. Ends the starts of that source holding or waiting
  // for a turn, then blocks until every earlier command of that source has left.
  Turn take_stop_turn(PlaybackSource source);

  // The first half of the two above: enters the queue and ends the starts this command
  // ends, without blocking. The command waits for its turn with Turn::wait.
  Turn enter_start(PlaybackSource source, std::function<void()> on_cancel = {});
  Turn enter_stop(PlaybackSource source);
  // A stop of every source; never blocks. Wait for the turn with Turn::wait.
  Turn enter_stop_all();

  // Commands that hold or wait for a turn right now.
  std::size_t queued() const;

 private:
  void leave(const std::shared_ptr<Turn::Entry>& entry);
  void wait_for_earlier(const Turn::Entry& entry);
  void set_on_cancel(Turn::Entry& entry, std::function<void()> on_cancel);
  Turn enter(PlaybackSource source, bool is_start, bool all_sources, std::function<void()> on_cancel);

  mutable std::mutex mutex_;
  std::condition_variable left_;
  std::uint64_t next_seq_ = 0;
  std::vector<std::shared_ptr<Turn::Entry>> entries_;  // in arrival order
};

}  // namespace lumirel
