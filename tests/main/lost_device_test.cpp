// test-labels: concurrency, network
// A sound device lost while a source plays: the page is told, with the device's text,
// before the playback's end shows in its position; the lost live stream ends with its
// feed; the same command plays again once the device is back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/playback_failure.h"
#include "support/eventually.h"
#include "support/four_sources_fixture.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::eventually;
using testing_support::RecordingEventSink;
using testing_support::resolved;

const std::string kLostDeviceText =
    "Device error: Padding: The virtual device returned an error: The audio device has been removed or disabled (0x88890004)";

class LostDeviceTest : public testing_support::FourSourcesTest {
 protected:
  std::vector<std::string> failures() const {
    std::vector<std::string> found;
    for (const auto& e : std::static_pointer_cast<RecordingEventSink>(env.events)->events())
      if (e.name == kPlaybackFailedEvent) found.push_back(e.payload);
    return found;
  }

  bool writing() {
    const std::uint64_t before = device.record().frames_written();
    return device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > before; }, 20s);
  }
};

TEST_F(LostDeviceTest, ThePageHearsOfItBeforeThePositionEndsAndTheStreamEndsWithItsFeed) {
  struct Case {
    const char* command;
    std::string args;
    const char* position;  // the source's position command, if it has one
    const char* source;    // the event's source, or null: no event
  };
  const Case cases[] = {
      {"play_stream", "{}", nullptr, "stream"},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})",
       "get_ondemand_position", "ondemand"},
      {"play_local_track", R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})",
       "get_local_position", "local"},
      // The tuning tone's device failures are not told (its session stays, silent).
      {"start_stimmton", R"({"hz":440})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t told_before = failures().size();
    ASSERT_EQ(commands.call(c.command, c.args), resolved("null"));
    ASSERT_TRUE(writing());
    device.fail_step(DeviceStep::padding, device_error::kDeviceInvalidated);
    ASSERT_TRUE(released()) << "the output lets the device go";

    if (c.position) {
      bool ended = false;
      std::size_t told_at_the_end = 0;
      EXPECT_TRUE(eventually([&] {
        ended = commands.call(c.position).text.find(R"("playing":false)") != std::string::npos;
        // Read right after the answer: the page gets the event before such an answer.
        if (ended) told_at_the_end = failures().size();
        return ended;
      }));
      EXPECT_EQ(told_at_the_end, told_before + 1);
    }
    if (c.source) {
      EXPECT_TRUE(eventually([&] { return failures().size() == told_before + 1; }));
      ASSERT_EQ(failures().size(), told_before + 1);
      EXPECT_EQ(json::parse(failures().back()), (json{{"source", c.source}, {"text", kLostDeviceText}}));
    } else {
      EXPECT_TRUE(capture.contains("[WASAPI] Device error (" + kLostDeviceText.substr(14) + ") – stopping"));
      EXPECT_EQ(failures().size(), told_before);
    }
    if (std::string(c.command) == "play_stream") {
      auto stream = commands.state().live_streams->current();
      ASSERT_TRUE(stream);
      EXPECT_TRUE(stream->wait_threads_ended(20s));
      EXPECT_TRUE(
          server.command({{"cmd", "live_wait"}, {"field", "open"}, {"at_most", 0}, {"timeout_ms", 20000}}, 40s)
              .value("reached", false))
          << "the stream's connection closes";
      EXPECT_TRUE(
          server.command({{"cmd", "nowplaying_wait"}, {"field", "open"}, {"at_most", 0}, {"timeout_ms", 20000}}, 40s)
              .value("reached", false))
          << "its feed ends";
      EXPECT_TRUE(eventually([&] { return !commands.state().now_playing_task->lock()->has_value(); }));
    }

    device.clear_failure(DeviceStep::padding);
    ASSERT_EQ(commands.call(c.command, c.args), resolved("null"));
    EXPECT_TRUE(writing()) << "the same command plays again";
  }
}

}  // namespace
}  // namespace lumirel
