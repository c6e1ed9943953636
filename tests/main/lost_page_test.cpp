// test-labels: concurrency, network
// The page's web process ends (a crash): whatever the dead page started stops, starts
// still under way included, and the reloaded page's calls come after that stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

#include "main/lost_page.h"
#include "main/stop_rule.h"
#include "ondemand/ondemand_session.h"
#include "support/eventually.h"
#include "support/four_sources_fixture.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::CommandCaller;
using testing_support::rejected;
using testing_support::resolved;

class LostPageTest : public testing_support::FourSourcesTest {
 protected:
  // The window's hook, called as the window calls it when the page's process ends; the
  // future is ready once the hook says the playback has stopped.
  std::future<void> lose_page() {
    // The fixture owns the state and the environment and outlives every stop.
    const shell::PageLostHook hook = stop_playback_of_lost_page_hook(
        std::shared_ptr<AppState>(std::shared_ptr<void>(), &commands.state()),
        std::shared_ptr<CommandEnvironment>(std::shared_ptr<void>(), &env));
    auto stopped = std::make_shared<std::promise<void>>();
    hook([stopped] { stopped->set_value(); });
    return stopped->get_future();
  }

  bool writing() {
    const std::uint64_t before = device.record().frames_written();
    return device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > before; }, 20s);
  }

  void expect_silence() {
    AppState& state = commands.state();
    EXPECT_TRUE(state.stream_stop->load());
    EXPECT_FALSE(state.ondemand_session->lock()->has_value());
    EXPECT_FALSE(state.local_session->lock()->has_value());
    EXPECT_FALSE(state.stimmton_session->lock()->has_value());
    EXPECT_FALSE(state.now_playing_task->lock()->has_value());
    EXPECT_TRUE(released());
    if (auto stream = state.live_streams->current()) {
      EXPECT_TRUE(stream->wait_threads_ended(20s));
    }
  }
};

TEST_F(LostPageTest, EachSourceThatPlaysStops) {
  struct Case {
    const char* command;
    std::string args;
    const char* position;  // the source's position command, if it has one
  };
  const Case cases[] = {
      {"play_stream", "{}", nullptr},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})",
       "get_ondemand_position"},
      {"play_local_track", R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})",
       "get_local_position"},
      {"start_stimmton", R"({"hz":440})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(commands.call(c.command, c.args), resolved("null"));
    ASSERT_TRUE(writing());
    ASSERT_EQ(lose_page().wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(capture.contains(std::string(kLostPageStopped)));
    expect_silence();
    if (c.position) {
      EXPECT_EQ(commands.call(c.position), resolved("null"));
    }
  }
  EXPECT_TRUE(server.command({{"cmd", "live_wait"}, {"field", "open"}, {"at_most", 0}, {"timeout_ms", 20000}}, 40s)
                  .value("reached", false));
}

TEST_F(LostPageTest, AStartUnderWayEndsAndALaterPlayComesAfterTheStop) {
  // The track's download stalls short of what a play needs: the start waits for it.
  server.command({{"cmd", "script"}, {"match", kTrack}, {"stall_after", 1000}});
  const std::string url = R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})";
  CommandCaller::Invoked waiting = commands.invoke("play_ondemand_track", url);
  ASSERT_TRUE(server.wait_requests(kTrack, 1));

  std::future<void> stopping = lose_page();
  // The reloaded page's first play, sent before the stop has ended.
  CommandCaller::Invoked after = commands.invoke("play_local_track", R"({"path":")" + wav.string() + R"("})");
  EXPECT_EQ(waiting.box->wait(), rejected(std::string(kDownloadStopped)));
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(after.box->wait(), resolved("null"));
  EXPECT_TRUE(writing()) << "the later play plays";

  const auto lines = capture.out_lines();
  const auto stopped = std::find(lines.begin(), lines.end(), std::string(kLostPageStopped));
  const auto begun = std::find(lines.begin(), lines.end(), "[Local] No Kammerton — passthrough");
  ASSERT_NE(stopped, lines.end());
  EXPECT_LT(stopped, begun) << "the later play began after the stop";
  EXPECT_FALSE(commands.state().ondemand_session->lock()->has_value());
}

}  // namespace
}  // namespace lumirel
