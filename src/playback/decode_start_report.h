#pragma once
// How the start of a decode thread went, for a start function that answers only once
// its playback sounds: the first block reached the output queue, or the thread ended
// before one did. A file that opens but yields no audio (random bytes the probe took
// for a stream, a header alone, a first frame cut off) then fails its play with the
// decoder's text instead of starting silence.
//
// Shared by the start (which waits) and its decode thread (which reports).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace lumirel {

class DecodeStartReport {
 public:
  // Decode thread: a block is in the output queue. Only the first call counts.
  void sounded();
  // Decode thread: the body has ended with `result`. Only the first call counts.
  void ended(const Result<void>& result);

  // What a start's wait saw first.
  enum class Outcome {
    sounded,    // the first block is in the output queue
    ended,      // the thread ended before one was (failure() tells whether it failed)
    given_up,   // `given_up` answered true
    timed_out,  // neither came within the bound: the source has not answered
  };

  // Start: waits (real time) until one of the two came, `given_up` answers true (looked
  // at every 20 ms) or `timeout` has passed.
  Outcome wait(std::chrono::milliseconds timeout, const std::function<bool()>& given_up);
  // The thread's failure text, when it ended with one before its first block.
  std::optional<std::string> failure();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sounded_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace lumirel
