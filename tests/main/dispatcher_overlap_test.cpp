// test-labels: concurrency, network
// Bursts of overlapping starts and stops of every source, sent the way the page sends
// them (one call after the other on one thread, each running as a task at once).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::Answer;
using testing_support::resolved;

// A single value shared by the test server's live configuration and the radio settings handed to
// the commands, so that play_stream can log in to the server.
constexpr const char* kOverlapPassword = "wolke7sieben";

// Random bursts of calls from every source must each be answered exactly once. Afterwards at most
// one source may hold a session or an output, and everything must close once the final stops have
// run.
TEST(DispatcherOverlap, OverlappingStartsAndStopsLeaveAtMostOneSourceAndAnswerEveryCall) {
  testing_support::RadioServer server;
  ASSERT_TRUE(server.start());
  server.command({{"cmd", "live_config"}, {"password", kOverlapPassword}});
  // The server gets one 30 s track for the on-demand start to download.
  ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 30.0}})
                  .value("ok", false));
  testing_support::TempDir dir;
  auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440.0, 30.0));

  log::ScopedCapture capture;  // keeps the many lines off the test's output
  // The real clock is used here, so downloads, buffering and stop pauses take real time and the
  // calls really do overlap.
  VirtualSoundDevice device(system_clock());
  CommandEnvironment env{device, system_clock(), fixed_radio_settings(server.settings(kOverlapPassword)), nullptr,
                         make_beast_websocket_client()};
  testing_support::CommandCaller commands(env);

  struct Call {
    const char* command;
    std::string args;
  };
  // A mix of starts, stops, a position poll, an on-demand seek and the synchronous tone-of-day
  // call. The args are the ones the page would send.
  const std::vector<Call> menu = {
      {"play_local_track", R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})"},
      {"start_stimmton", R"({"hz":432})"},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + R"(/media/a.flac"})"},
      {"play_stream", "{}"},
      {"stop_local", "{}"},
      {"stop_stimmton", "{}"},
      {"stop_ondemand", "{}"},
      {"stop_stream", "{}"},
      {"get_local_position", "{}"},
      {"seek_ondemand", R"({"positionMs":0})"},
      {"get_tageston", "{}"},
  };
  // What an overtaken or stopped start may answer besides null.
  auto acceptable = [](const Answer& a) {
    // A failure is accepted only when it has one of these two texts, which a start gives when a
    // later call ends it partway through. Any other failure fails the test.
    if (a.ok) return true;
    return a.text == "Download stopped" || a.text == "Stream stopped during buffering";
  };

  // The fixed seed makes the 48 picks, 4 rounds of 12, the same on every run, so a failure can be
  // replayed.
  std::mt19937 random(20260314);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<testing_support::CommandCaller::Invoked> calls;
    for (int i = 0; i < 12; ++i) {
      const Call& c = menu[random() % menu.size()];
      // Each call is sent without waiting for the one before it, as the page does.
      calls.push_back(commands.invoke(c.command, c.args));
      ASSERT_TRUE(calls.back().known);
    }
    for (auto& call : calls) {
      std::optional<Answer> a = call.box->wait(120s);
      ASSERT_TRUE(a.has_value()) << "a call was never answered";
      EXPECT_TRUE(acceptable(*a)) << *a;
      // Exactly one answer per call: the call must not stay silent and must not be answered twice.
      EXPECT_EQ(call.box->answers(), 1);
    }
    // Output clients can close a little after their stop answers, so the test waits for the count
    // to drop rather than reading it once.
    EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients <= 1; }, 20s))
        << "two sources sound at once: " << device.record().open_clients << " outputs";
    int held = 0;
    held += commands.state().ondemand_session->lock()->has_value();
    held += commands.state().local_session->lock()->has_value();
    held += commands.state().stimmton_session->lock()->has_value();
    EXPECT_LE(held, 1);
    if (held == 1) {
      // Whenever a session is held, the stream stop flag must be set.
      EXPECT_TRUE(commands.state().stream_stop->load()) << "a stream meant to play beside a session";
    }
  }

  // Stops every source so the checks below see the program with nothing left running.
  for (const char* stop : {"stop_stream", "stop_ondemand", "stop_local", "stop_stimmton"}) {
    EXPECT_EQ(commands.call(stop), resolved("null"));
  }
  if (auto stream = commands.state().live_streams->current()) {
    EXPECT_TRUE(stream->wait_threads_ended(20s));
  }
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
  // The server must report zero open live connections, which shows that every stream connection
  // made by play_stream has been closed.
  EXPECT_TRUE(server.command({{"cmd", "live_wait"}, {"field", "open"}, {"at_least", 0}, {"at_most", 0},
                              {"timeout_ms", 20000}}, 40s)
                  .value("reached", false));
  // If any on-demand download was requested, its connection has to end once the stops have run.
  if (!server.requests("/media/a.flac").empty()) {
    EXPECT_TRUE(server.wait_closed("/media/a.flac")) << "a download outlived its start";
  }
}

}  // namespace
}  // namespace lumirel
