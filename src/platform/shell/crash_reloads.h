#pragma once
// What the window does when its page's web process ends unasked: reload the page after
// a pause that doubles with every crash (1 s, 2 s, 4 s, ...), and give up once a few
// reloads within a short time have not kept it alive; the window then shows a plain
// text in place of the page. A crash long after the last ones starts afresh. No GTK
// here: the window hands in the time of each crash, tests do the same.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace lumirel::shell {

class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t max_reloads = 5;                 // within `span`
    std::chrono::seconds span{300};              // crashes older than this are forgotten
    std::chrono::milliseconds first_pause{1000};  // doubled for every reload within `span`
  };

  CrashReloads() = default;
  explicit CrashReloads(Limits limits) : limits_(limits) {}

  // A crash at `now`: the pause before the page is loaded again, or nothing when the
  // window gives up. Once given up, every later crash answers nothing as well.
  std::optional<std::chrono::milliseconds> on_crash(Clock::time_point now);
  bool given_up() const { return given_up_; }

 private:
  Limits limits_;
  std::deque<Clock::time_point> reloads_;  // the crashes answered with a reload, oldest first
  bool given_up_ = false;
};

// The reload after a crash waits for its pause and for the program to have stopped what
// the dead page played, so the reloaded page never shows "nothing plays" over a sound
// still going; a stop that does not end within kLostPageStopWait (from the crash) is
// not waited for longer. The pause and the stop (or its bound), whichever comes last
// for the latest crash, reload; a later crash replaces the wait, and each wait reloads
// at most once.
class ReloadWait {
 public:
  enum class Step { pause_over, playback_stopped, stop_wait_over };

  void begin(std::uint64_t crash) { wait_ = Wait{crash}; }
  // True when the page is to be loaded now.
  bool on(std::uint64_t crash, Step step);

 private:
  struct Wait {
    std::uint64_t crash = 0;
    bool paused = false;
    bool stopped = false;
    bool reloaded = false;
  };
  std::optional<Wait> wait_;
};

inline constexpr std::chrono::milliseconds kLostPageStopWait{15'000};

// What the window shows during a crash's pause, until the reloaded page is painted.
inline constexpr const char* kPageReloadingText = "Die Seite ist abgestürzt und wird neu geladen …";

// The text the window shows once it has given up.
inline constexpr const char* kPageCrashedText =
    "Die Seite ist wiederholt abgestürzt und wird nicht mehr neu geladen.\n"
    "Zum Fortfahren das Fenster schließen und Orvanta Lumirel neu starten.";

}  // namespace lumirel::shell
