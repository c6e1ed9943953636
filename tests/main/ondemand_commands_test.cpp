// test-labels: concurrency, network
// The catalogue command over the shared state, against the stand-in radio server.
#include "main/ondemand_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "common/log.h"
#include "main/local_commands.h"
#include "main/position_commands.h"
#include "main/stop_rule.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/held_devices.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::RadioServer;

// Each test gets a started server, a virtual sound device, a `CommandEnvironment` built on the
// two, and a fresh `AppState` that the command functions read and write. Members are destroyed in
// reverse order, so `state` goes first and `capture` last.
class OnDemandCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // `env` is optional because it can only be built after `server.start()`, once the server's
    // settings exist.
    env.emplace(CommandEnvironment{devices, system_clock(), fixed_radio_settings(server.settings()), nullptr, nullptr});
  }

  std::string url(std::string_view path) const { return "https://" + server.address() + std::string(path); }
  // Registers a 10 s track and scripts the server to stall it after 1000, so a catalogue start of
  // this path stays in its download wait.
  void stalled_track(const std::string& path) {
    ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", path}, {"hz", 428.7}, {"seconds", 10.0}})
                    .value("ok", false));
    server.script({{"match", path}, {"stall_after", 1000}});
  }
  // A catalogue start that waits for its stalled download, on a thread of its own.
  std::future<Result<std::string>> start_waiting(const std::string& path) {
    // `std::launch::async` forces a separate thread; without it the blocking play could run
    // deferred inside `get()`. The path is captured by copy because the caller's string may be
    // gone by then.
    auto answer = std::async(std::launch::async, [this, path] {
      return play_ondemand_track(state, *env, {url(path), 432.0});
    });
    // Returns only after the server has seen the request, so the next command in the test is known
    // to arrive while the start is waiting. It uses `EXPECT`, not `ASSERT`, because gtest's
    // `ASSERT` cannot be used in a function that returns a value.
    EXPECT_TRUE(server.wait_requests(path, 1));
    return answer;
  }

  log::ScopedCapture capture;
  RadioServer server;
  VirtualSoundDevice devices{system_clock()};
  std::optional<CommandEnvironment> env;
  AppState state;
};

TEST_F(OnDemandCommandsTest, PlayStoresTheSessionThatPositionSeekAndStopReach) {
  ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 20.0}})
                  .value("ok", false));
  EXPECT_EQ(get_ondemand_position(state), "null");
  // Without a target pitch the start answers `"null"` at once; the duration shows up only once
  // decoding has read the track.
  Result<std::string> answer = play_ondemand_track(state, *env, {url("/media/a.flac"), std::nullopt});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  std::string position;
  // Polls because playback fills in the position asynchronously; the 20.0 s registered track gives
  // `duration_ms` 20000.
  ASSERT_TRUE(eventually([&] {
    position = get_ondemand_position(state);
    return position.find("\"duration_ms\":20000") != std::string::npos;
  })) << position;
  EXPECT_NE(position.find("\"playing\":true"), std::string::npos);

  // The seek answers at once and leaves its request in `control->seek_ms`. The decode thread sets
  // it back to 0 when it takes the request, which is what the poll waits for.
  EXPECT_EQ(seek_ondemand(state, 5000), "null");
  EXPECT_TRUE(eventually([&] {
    return (*state.ondemand_session->lock())->control->seek_ms.load() == 0;
  })) << "the decode thread takes the request";

  // Stopping removes the stored session, so position reads `"null"` again, and the server sees the
  // download connection close.
  EXPECT_EQ(stop_ondemand(state, *env), "null");
  EXPECT_EQ(get_ondemand_position(state), "null");
  EXPECT_TRUE(capture.contains("[OnDemand] Session stopped"));
  EXPECT_TRUE(server.wait_closed("/media/a.flac"));
}

TEST_F(OnDemandCommandsTest, AStopDuringTheDownloadWaitEndsTheStart) {
  stalled_track("/media/slow.wav");
  auto answer = start_waiting("/media/slow.wav");
  EXPECT_EQ(stop_ondemand(state, *env), "null");
  Result<std::string> result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download stopped");
  EXPECT_EQ(get_ondemand_position(state), "null") << "nothing was stored";
  EXPECT_TRUE(server.wait_closed("/media/slow.wav"));
  // An empty call record shows the stop ended the start before any output device was touched.
  EXPECT_TRUE(devices.record().calls.empty()) << "no output was opened";
}

TEST_F(OnDemandCommandsTest, ALocalStartDuringACatalogueWaitIsTheOnlyOneThatPlays) {
  stalled_track("/media/slow.wav");
  testing_support::TempDir dir;
  auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440, 2.0));

  auto catalogue = start_waiting("/media/slow.wav");
  // The local play ends the catalogue start waiting on its download, so the catalogue future gives
  // `"Download stopped"` while the local session stays stored.
  Result<std::string> local = play_local_track(state, *env, {wav.string(), 440.0, 432.0});
  ASSERT_TRUE(local.ok()) << local.error();
  Result<std::string> result = catalogue.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download stopped");
  EXPECT_EQ(get_ondemand_position(state), "null");
  EXPECT_NE(get_local_position(state), "null");
  EXPECT_TRUE(server.wait_closed("/media/slow.wav"));
  // The output thread starts its device once it has audio; on a loaded machine that can
  // come after the command has answered.
  auto starts = [](const VirtualDeviceRecord& r) { return std::count(r.calls.begin(), r.calls.end(), "start"); };
  // First waits up to 20 s for at least one `"start"`, then checks that there is exactly one.
  // Counting immediately could read 0 before the output thread has started its device.
  EXPECT_TRUE(devices.wait_until([&](const VirtualDeviceRecord& r) { return starts(r) >= 1; }, 20s));
  EXPECT_EQ(starts(devices.record()), 1) << "one output only";
  EXPECT_EQ(stop_local(state, *env), "null");
}

// The catalogue's starts against the stops of the other sources, through the
// dispatcher; a start can be held inside its turn at its device probe, after its
// download wait.
class OnDemandOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    env.emplace(CommandEnvironment{devices, system_clock(), fixed_radio_settings(server.settings()), nullptr, nullptr});
    commands.emplace(*env);
    ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 20.0}})
                    .value("ok", false));
  }
  // The devices are released before the stop. A stop waits for an earlier start of its own source,
  // so a catalogue start still parked at its device probe would keep `stop_ondemand` from
  // answering.
  void TearDown() override {
    devices.release();
    if (commands) {
      EXPECT_EQ(commands->call("stop_ondemand"), testing_support::resolved("null"));
    }
    EXPECT_TRUE(virtual_devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
  }
  std::string play_args() const { return R"({"url":"https://)" + server.address() + R"(/media/a.flac","targetHz":432})"; }

  log::ScopedCapture capture;
  RadioServer server;
  VirtualSoundDevice virtual_devices{system_clock()};
  // `env` is built on this wrapper, not on `virtual_devices` directly, so `hold()` parks a start
  // at its device probe. Open clients are still counted on the underlying virtual device.
  testing_support::HeldDevices devices{virtual_devices};
  std::optional<CommandEnvironment> env;
  std::optional<testing_support::CommandCaller> commands;
};

TEST_F(OnDemandOrderTest, TheStopsOfOtherSourcesNeitherEndNorWaitForACatalogueStart) {
  for (const char* stop : {"stop_local", "stop_stimmton", "stop_stream"}) {
    SCOPED_TRACE(stop);
    // Holds before the start is invoked; `wait_waiting(1)` then confirms the start is past its
    // download and parked at its probe.
    devices.hold();
    auto start = commands->invoke("play_ondemand_track", play_args());
    ASSERT_TRUE(devices.wait_waiting(1));
    auto other = commands->invoke(stop);
    // A stop of another source must answer while the catalogue start is still parked, and the
    // start must not have answered yet.
    EXPECT_EQ(other.box->wait(20s), testing_support::resolved("null")) << "answered while the start is held";
    EXPECT_FALSE(start.box->answer());
    devices.release();
    EXPECT_EQ(start.box->wait(), testing_support::resolved("null"));
    std::string position = commands->call("get_ondemand_position").text;
    EXPECT_NE(position.find("\"playing\":true"), std::string::npos) << position;
  }
}

// stop_ondemand comes after the start's download wait, while it opens its output: the
// start must end and leave nothing sounding.
TEST_F(OnDemandOrderTest, AStopOfItsOwnSourceAfterTheDownloadWaitLeavesNothingPlaying) {
  devices.hold();
  auto start = commands->invoke("play_ondemand_track", play_args());
  ASSERT_TRUE(devices.wait_waiting(1));
  auto stop = commands->invoke("stop_ondemand");
  // A queue of 2 means the stop has entered behind the held start, ended it and is waiting for it.
  // Only then are the devices released, so the start finds itself ended at its probe.
  ASSERT_TRUE(eventually([&] { return commands->state().starts->queued() == 2; }));
  devices.release();
  EXPECT_EQ(stop.box->wait(), testing_support::resolved("null"));
  // The ended start answers with `"Download stopped"` even though its download had finished.
  EXPECT_EQ(start.box->wait(), testing_support::rejected("Download stopped"));
  EXPECT_EQ(commands->call("get_ondemand_position"), testing_support::resolved("null"));
  EXPECT_TRUE(server.wait_closed("/media/a.flac"));
  EXPECT_TRUE(virtual_devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
}

}  // namespace
}  // namespace lumirel
