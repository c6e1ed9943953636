// test-labels: concurrency, network
// Every command that starts an output, on a sound device that stops answering (a sound
// server that accepts and never answers, or one stopped during a play): no stop and no
// newer play waits for the device, the slot is free when the stop answers, and the
// device plays again once it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "audio/wasapi_output.h"
#include "common/log.h"
#include "platform/net/websocket_client.h"
#include "platform/sound/virtual_sound_device.h"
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
using testing_support::Answer;
using testing_support::CommandCaller;
using testing_support::eventually;
using testing_support::rejected;
using testing_support::resolved;

// Well under the waits the faults took (the 10-s open bound, a stop for as long as the
// server hangs), with room for a loaded machine; stop_stream alone pauses 300 ms.
constexpr auto kPrompt = 2s;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
}

class HungDeviceTest : public testing_support::FourSourcesTest {
 protected:
  void SetUp() override {
    FourSourcesTest::SetUp();
    device.accept(192000, ShareMode::exclusive);  // a device still held refuses the next open
  }
  void TearDown() override {
    device.unblock_step(DeviceStep::start);
    device.unblock_step(DeviceStep::stop);
    FourSourcesTest::TearDown();
  }
  bool plays() {
    const std::uint64_t written = device.record().frames_written();
    return device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > written; }, 20s);
  }
  Answer answer_of(const CommandCaller::Invoked& call) {
    std::optional<Answer> a = call.box->wait(60s);
    return a.value_or(rejected("no answer"));
  }

  struct Play {
    const char* command;
    std::string args;
    const char* stop;
    const char* position;  // its position command, or null
  };
  Play local() const {
    return {"play_local_track", R"({"path":")" + wav.string() + R"(","sourceHz":440,"targetHz":432})", "stop_local",
            "get_local_position"};
  }
  Play ondemand() const {
    return {"play_ondemand_track", R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})",
            "stop_ondemand", "get_ondemand_position"};
  }
  Play stream() const { return {"play_stream", "{}", "stop_stream", nullptr}; }
  Play tone() const { return {"start_stimmton", R"({"hz":440})", "stop_stimmton", nullptr}; }

};

// The device's open does not return: a stop of that source, or a newer play, ends the
// start's wait at once; the open's thread lets go of the device by itself when it
// returns, and the same play then works.
TEST_F(HungDeviceTest, AStopOrANewerPlayEndsAStartWaitingForTheDevice) {
  struct Case {
    Play play;
    Answer ended_answer;  // what the play answers once ended
    Play ender;           // its stop command ends it, or a newer play
    bool ender_is_play;
  };
  const Case cases[] = {
      {local(), resolved("null"), local(), false},
      {ondemand(), rejected("Download stopped"), ondemand(), false},
      {stream(), rejected("Stream stopped during buffering"), stream(), false},
      {tone(), resolved("null"), tone(), false},
      {local(), resolved("null"), tone(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.play.command) + " ended by " + (c.ender_is_play ? c.ender.command : c.ender.stop));
    capture.sink().clear();
    device.block_step(DeviceStep::start);
    auto play = commands.invoke(c.play.command, c.play.args);
    ASSERT_TRUE(device.wait_blocked(DeviceStep::start, 1, 20s)) << "the play waits inside the device's open";

    const auto sent = std::chrono::steady_clock::now();
    auto ender = c.ender_is_play ? commands.invoke(c.ender.command, c.ender.args) : commands.invoke(c.ender.stop);
    EXPECT_EQ(answer_of(play), c.ended_answer);
    if (!c.ender_is_play) {
      EXPECT_EQ(answer_of(ender), resolved("null"));
      std::printf("[ figure ] %s answered %lld ms after it was sent\n", c.ender.stop,
                  static_cast<long long>(since(sent).count()));
      EXPECT_LT(since(sent), kPrompt) << "the stop did not wait for the device";
    } else {
      EXPECT_LT(since(sent), kPrompt) << "the ended play did not wait for the device";
      EXPECT_FALSE(ender.box->answer()) << "the newer play waits for the device the left open holds";
    }
    // A newer play waits on for a left output that holds the device exclusively.
    EXPECT_EQ(device.blocked_calls(DeviceStep::start), 1) << "only the first open reached the device";

    device.unblock_step(DeviceStep::start);
    EXPECT_TRUE(eventually([&] { return capture.contains(kLateDeviceReleased); }));
    if (c.ender_is_play) {
      EXPECT_EQ(answer_of(ender), resolved("null")) << "it plays once the device answers";
      EXPECT_TRUE(plays());
      EXPECT_EQ(commands.call(c.ender.stop), resolved("null"));
    }
    EXPECT_TRUE(released());
    EXPECT_EQ(commands.call(c.play.command, c.play.args), resolved("null")) << "the same play works";
    EXPECT_TRUE(plays());
    EXPECT_EQ(commands.call(c.play.stop), resolved("null"));
    EXPECT_TRUE(released());
  }
}

// The device's stop does not return (the server stopped during a play): the stop
// answers once its bound has passed, the slot is free for the position polls, and the
// output lets go of the device when the server answers again.
TEST_F(HungDeviceTest, AStopTheDeviceHoldsAnswersWithinItsBound) {
  for (const Play& p : {local(), ondemand(), tone()}) {
    SCOPED_TRACE(p.command);
    capture.sink().clear();
    EXPECT_EQ(commands.call(p.command, p.args), resolved("null"));
    EXPECT_TRUE(plays());
    device.block_step(DeviceStep::stop);

    const auto sent = std::chrono::steady_clock::now();
    auto stop = commands.invoke(p.stop);
    EXPECT_EQ(answer_of(stop), resolved("null"));
    std::printf("[ figure ] %s on a device that holds its stop answered after %lld ms\n", p.stop,
                static_cast<long long>(since(sent).count()));
    EXPECT_LT(since(sent), kOutputStopWait + kPrompt);
    EXPECT_TRUE(capture.contains(kOutputLeft));
    if (p.position) {
      EXPECT_EQ(commands.call(p.position), resolved("null")) << "the slot is free";
    }
    EXPECT_TRUE(device.wait_blocked(DeviceStep::stop, 1, 20s));

    device.unblock_step(DeviceStep::stop);
    EXPECT_TRUE(released());
    EXPECT_EQ(commands.call(p.command, p.args), resolved("null")) << "the next play works";
    EXPECT_TRUE(plays());
    EXPECT_EQ(commands.call(p.stop), resolved("null"));
  }
}

// The same commands on a device in shared mode only, as a sound server is.
class HungServerTest : public HungDeviceTest {
 protected:
  void SetUp() override { FourSourcesTest::SetUp(); }
};

// A sound server that keeps the connection of a stopped play hung inside its stop and
// answers new ones: the next play opens the device beside the left output within the
// open's 10 s and plays, and its own stop answers.
TEST_F(HungServerTest, APlayOpensTheDeviceWhileAnOldConnectionStaysHung) {
  for (const Play& p : {local(), ondemand(), tone()}) {
    SCOPED_TRACE(p.command);
    capture.sink().clear();
    EXPECT_EQ(commands.call(p.command, p.args), resolved("null"));
    EXPECT_TRUE(plays());
    device.block_step(DeviceStep::stop);
    EXPECT_EQ(commands.call(p.stop), resolved("null"));
    EXPECT_TRUE(capture.contains(kOutputLeft));
    ASSERT_TRUE(device.wait_blocked(DeviceStep::stop, 1, 20s));
    device.answer_new_calls(DeviceStep::stop);

    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(commands.call(p.command, p.args), resolved("null")) << "the device answers new connections";
    std::printf("[ figure ] %s beside a hung connection answered after %lld ms\n", p.command,
                static_cast<long long>(since(sent).count()));
    EXPECT_TRUE(capture.contains(kOpeningBesideLeftOutput));
    EXPECT_TRUE(plays());
    const auto stop_sent = std::chrono::steady_clock::now();
    EXPECT_EQ(commands.call(p.stop), resolved("null"));
    EXPECT_LT(since(stop_sent), kPrompt) << "the new connection's stop is answered";
    EXPECT_EQ(device.blocked_calls(DeviceStep::stop), 1) << "the old connection is still hung";

    device.unblock_step(DeviceStep::stop);
    EXPECT_TRUE(released());
  }
}

}  // namespace
}  // namespace lumirel
