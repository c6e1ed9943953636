// test-labels: concurrency, network
// Every command that starts an output, on a sound device that cannot be opened: the
// answer is the opening's failure, nothing of that start runs on or holds the device,
// and the same command plays once the device opens again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "main/stop_rule.h"
#include "platform/sound/virtual_sound_device.h"
#include "platform/net/websocket_client.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/four_sources_fixture.h"
#include "support/radio_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::CommandCaller;
using testing_support::eventually;
using testing_support::rejected;
using testing_support::resolved;

// The output thread's text for a device that is not there, as the command must answer it.
const std::string kUnopened = "Initialize error: The virtual device returned an error: No audio device was found (0x80070490)";

// Threads a start of one of the four commands may begin.
const std::vector<std::string> kStartThreads = {"AudioOutput-WAS", "LocalDecode", "OnDemandDL", "OnDemandDecode",
                                                "Stimmton",        "StreamHttp",  "StreamRelease", "StreamDecode",
                                                "NowPlaying"};

std::vector<std::string> running_start_threads() {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && std::find(kStartThreads.begin(), kStartThreads.end(), name) != kStartThreads.end())
      found.push_back(name);
  }
  return found;
}

class UnopenedDeviceTest : public testing_support::FourSourcesTest {
 protected:

  // Right at the failed answer: no session or feed stored, the device not held, no
  // stream thread counted; the threads' names leave the system shortly after their end.
  void expect_nothing_runs() {
    AppState& state = commands.state();
    EXPECT_FALSE(state.ondemand_session->lock()->has_value());
    EXPECT_FALSE(state.local_session->lock()->has_value());
    EXPECT_FALSE(state.stimmton_session->lock()->has_value());
    EXPECT_FALSE(state.now_playing_task->lock()->has_value());
    EXPECT_EQ(device.record().open_clients, 0);
    if (auto stream = state.live_streams->current()) {
      EXPECT_EQ(stream->running_threads(), 0u);
    }
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] {
      left = running_start_threads();
      return left.empty();
    })) << left.front();
    if (!server.requests(kTrack).empty()) {
      EXPECT_TRUE(server.wait_closed(kTrack)) << "no download goes on";
    }
    EXPECT_TRUE(server.command({{"cmd", "live_wait"}, {"field", "open"}, {"at_most", 0}, {"timeout_ms", 20000}}, 40s)
                    .value("reached", false))
        << "no stream connection goes on";
    EXPECT_TRUE(
        server.command({{"cmd", "nowplaying_wait"}, {"field", "open"}, {"at_most", 0}, {"timeout_ms", 20000}}, 40s)
            .value("reached", false))
        << "no feed goes on";
  }

};

TEST_F(UnopenedDeviceTest, EachStartAnswersTheOpeningFailureLeavesNothingAndPlaysOnceTheDeviceOpens) {
  struct Case {
    const char* command;
    std::string args;
    const char* stop;
  };
  const Case cases[] = {
      {"play_stream", "{}", "stop_stream"},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})",
       "stop_ondemand"},
      {"play_local_track", R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})", "stop_local"},
      {"start_stimmton", R"({"hz":440})", "stop_stimmton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    device.fail_step(DeviceStep::initialize, device_error::kNotFound);
    EXPECT_EQ(commands.call(c.command, c.args), rejected(kUnopened));
    EXPECT_TRUE(capture.contains("[WASAPI] Output thread error: " + kUnopened));
    expect_nothing_runs();

    device.clear_failure(DeviceStep::initialize);
    const std::uint64_t written = device.record().frames_written();
    EXPECT_EQ(commands.call(c.command, c.args), resolved("null"));
    EXPECT_TRUE(device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > written; }, 20s))
        << "the next start plays";
    EXPECT_EQ(commands.call(c.stop), resolved("null"));
  }
}

}  // namespace
}  // namespace lumirel
