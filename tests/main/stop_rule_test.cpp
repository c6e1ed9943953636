// test-labels: concurrency, network
#include "main/stop_rule.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::resolved;

constexpr const char* kStopRulePassword = "wolke7sieben";

// Each source in turn, started through the dispatcher: every start's stop rule ends
// the source before it, with that source's stop lines in their order, before the new
// source prints its first line.
TEST(StopRule, EveryStartEndsTheSourceBeforeItWithItsLinesInOrder) {
  testing_support::RadioServer server;
  ASSERT_TRUE(server.start());
  server.command({{"cmd", "live_config"}, {"password", kStopRulePassword}});
  ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 20.0}})
                  .value("ok", false));
  testing_support::TempDir dir;
  auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440.0, 20.0));

  VirtualSoundDevice device(system_clock());
  device.accept(192000, ShareMode::exclusive);
  CommandEnvironment env{device, system_clock(), fixed_radio_settings(server.settings(kStopRulePassword)), nullptr,
                         make_beast_websocket_client()};
  testing_support::CommandCaller commands(env);
  log::ScopedCapture capture;

  struct Step {
    const char* command;
    std::string args;
    std::vector<std::string> lines;  // in this order among the step's lines
  };
  const std::string local = R"({"path":")" + wav.string() + R"("})";
  const Step steps[] = {
      {"play_stream", "{}", {"[Stream] Audio: 192 kHz, WASAPI Exclusive (bit-perfect)"}},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + R"(/media/a.flac","targetHz":432})",
       {"[Metadata] Stopped", "[OnDemand] Pitching 428.7 Hz → 432.0 Hz (+13.3 cents)"}},
      {"play_local_track", local,
       {"[WASAPI] Device released", "[OnDemand] Session stopped", "[Local] No Kammerton — passthrough"}},
      {"start_stimmton", R"({"hz":432})",
       {"[WASAPI] Device released", "[Local] Session stopped", "[Stimmton] A4 = 432.00 Hz"}},
      {"play_local_track", local,
       {"[Stimmton] Fade-out complete", "[WASAPI] Device released", "[Stimmton] Stopped",
        "[Local] No Kammerton — passthrough"}},
      {"stop_local", "{}", {"[WASAPI] Device released", "[Local] Session stopped"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    capture.sink().clear();
    ASSERT_EQ(commands.call(step.command, step.args), resolved("null"));
    std::vector<std::string> out = capture.out_lines();
    auto at = out.begin();
    for (const std::string& line : step.lines) {
      at = std::find(at, out.end(), line);
      ASSERT_NE(at, out.end()) << "missing or out of order: " << line;
    }
    if (std::string_view(step.command) == "play_ondemand_track") {
      // The stream is not joined by the stop rule: let its threads end before the next
      // step, so their lines stay out of it.
      ASSERT_TRUE(commands.state().live_streams->current()->wait_threads_ended(20s));
    }
  }
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
}

// The real clock, except that the stream's 100 ms release polls take a second: a busy
// machine in which the release watcher has not looked at its flag by the end of the
// stop rule's pause.
class SlowReleasePolls : public Clock {
 public:
  time_point now() const override { return system_clock().now(); }
  std::int64_t unix_seconds() const override { return system_clock().unix_seconds(); }
  void sleep_for(duration d) override {
    system_clock().sleep_for(d == std::chrono::milliseconds(100) ? std::chrono::milliseconds(1000) : d);
  }
};

// The next start probes the device right after the stop rule. Had the live stream's
// watcher still held the device then, the probe would have found it taken and the
// catalogue track would have fallen back to shared mode (here refused outright).
TEST(StopRule, AStartAfterTheStreamFindsTheDeviceReleased) {
  testing_support::RadioServer server;
  ASSERT_TRUE(server.start());
  server.command({{"cmd", "live_config"}, {"password", kStopRulePassword}});
  ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 5.0}})
                  .value("ok", false));

  SlowReleasePolls clock;
  VirtualSoundDevice device(clock);
  device.accept(192000, ShareMode::exclusive);
  device.restrict_shared();
  CommandEnvironment env{device, clock, fixed_radio_settings(server.settings(kStopRulePassword)), nullptr,
                         make_beast_websocket_client()};
  testing_support::CommandCaller commands(env);
  log::ScopedCapture capture;

  ASSERT_EQ(commands.call("play_stream"), resolved("null"));
  ASSERT_EQ(commands.call("play_ondemand_track", R"({"url":"https://)" + server.address() + R"(/media/a.flac"})"),
            resolved("null"));
  std::vector<std::string> out = capture.out_lines();
  EXPECT_EQ(std::count(out.begin(), out.end(), "[WASAPI] Device supports 192kHz Exclusive ✓"), 2);
  // Both outputs started on the exclusive device; nothing was refused on the way.
  auto starts = [](const VirtualDeviceRecord& r) { return std::count(r.calls.begin(), r.calls.end(), "start"); };
  EXPECT_TRUE(device.wait_until([&](const VirtualDeviceRecord& r) { return starts(r) == 2; }, 20s));
  for (const std::string& call : device.record().calls) {
    EXPECT_EQ(call.find("failed"), std::string::npos) << call;
    EXPECT_EQ(call.find("shared"), std::string::npos) << call;
  }
  ASSERT_EQ(commands.call("stop_ondemand"), resolved("null"));
}

}  // namespace
}  // namespace lumirel
