// test-labels: concurrency
// Two calls sent together keep their order at the start gate even when the later one's
// task runs first: the order is taken as the calls arrive, not when their threads start.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::CommandCaller;
using testing_support::eventually;
using testing_support::resolved;

constexpr auto kDeadline = 20s;

// True when the thread `tid` of this process is asleep (blocked in a wait).
bool thread_asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] == 'S';
}

// Starts the tasks of a burst of two calls the wrong way round: the first call's task
// waits until the second's has answered or is blocked, as when the system happens to
// schedule the later thread first.
class ReversedBurst {
 public:
  TaskSpawner spawner() {
    return [this](std::string name, std::function<void()> body) -> Result<ThreadHandle> {
      if (++spawned_ == 1) {
        return spawn_thread(std::move(name), [may_run = first_may_run_, body = std::move(body)] {
          may_run.wait();
          body();
        });
      }
      return spawn_thread(std::move(name), [this, body = std::move(body)] {
        second_tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        body();
      });
    };
  }

  // Lets the first task go once the second has run as far as it can on its own.
  bool release_first(const testing_support::AnswerBox& second) {
    const bool second_ran = eventually(
        [&] { return second.answer().has_value() || (second_tid_.load() != 0 && thread_asleep(second_tid_.load())); },
        kDeadline);
    release_.set_value();
    return second_ran;
  }

 private:
  std::atomic<int> spawned_{0};
  std::atomic<pid_t> second_tid_{0};
  std::promise<void> release_;
  std::shared_future<void> first_may_run_ = release_.get_future().share();
};

TEST(DispatcherOrder, OfTwoCallsSentTogetherTheLaterWinsWhicheverTaskRunsFirst) {
  testing_support::TempDir dir;
  const auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440.0, 30.0));

  struct Case {
    const char* name;
    const char* first;
    std::string first_args;
    const char* second;
    std::string second_args;
    // What must hold once both have answered.
    std::function<void(CommandCaller&, VirtualSoundDevice&, const log::ScopedCapture&)> check;
  };
  const Case cases[] = {
      {"a stop right after a play leaves nothing playing", "play_local_track",
       R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})", "stop_local", "{}",
       [](CommandCaller& commands, VirtualSoundDevice& device, const log::ScopedCapture&) {
         EXPECT_FALSE(commands.state().local_session->lock()->has_value()) << "the track plays on after its stop";
         EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline));
       }},
      {"of two tones the later sounds", "start_stimmton", R"({"hz":440})", "start_stimmton", R"({"hz":441})",
       [](CommandCaller& commands, VirtualSoundDevice&, const log::ScopedCapture& capture) {
         EXPECT_TRUE(commands.state().stimmton_session->lock()->has_value());
         std::string last_a4;
         for (const auto& line : capture.out_lines())
           if (line.rfind("[Stimmton] A4 = ", 0) == 0) last_a4 = line;
         EXPECT_EQ(last_a4, "[Stimmton] A4 = 441.00 Hz") << "the earlier tone sounds";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    ManualClock clock;
    VirtualSoundDevice device{clock};
    CommandEnvironment env{device, clock, fixed_radio_settings({}), nullptr, nullptr};
    ReversedBurst burst;
    env.spawn_task = burst.spawner();
    CommandCaller commands(env);

    CommandCaller::Invoked first = commands.invoke(c.first, c.first_args);
    CommandCaller::Invoked second = commands.invoke(c.second, c.second_args);
    ASSERT_TRUE(first.known && second.known);
    EXPECT_TRUE(burst.release_first(*second.box));
    EXPECT_EQ(first.box->wait(60s), resolved("null"));
    EXPECT_EQ(second.box->wait(60s), resolved("null"));
    c.check(commands, device, capture);

    env.spawn_task = spawn_thread;
    EXPECT_EQ(commands.call("stop_local"), resolved("null"));
    EXPECT_EQ(commands.call("stop_stimmton"), resolved("null"));
  }
}

}  // namespace
}  // namespace lumirel
