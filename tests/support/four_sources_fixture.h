#pragma once
// A command layer on a virtual sound device, with what each of the four sources needs to
// start: the stand-in station (live stream, now-playing feed, one catalogue track) and a
// local WAV. The teardown stops every source and waits until the device is let go, so
// that no test leaves a playback running into the next.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "platform/net/websocket_client.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/radio_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace lumirel::testing_support {

class FourSourcesTest : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "wolke7sieben";
  static constexpr const char* kTrack = "/media/a.flac";

  void SetUp() override {
    using nlohmann::json;
    ASSERT_TRUE(server.start());
    server.command({{"cmd", "live_config"}, {"password", kPassword}});
    server.command({{"cmd", "nowplaying_scripts"},
                    {"scripts", json::array({{{"steps", json::array({song_frame("Aurora", "Lichtung")})}}})}});
    ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", kTrack}, {"hz", 428.7}, {"seconds", 20.0}}).value("ok", false));
    write_wav(wav, make_sine(440.0, 20.0));
    env.radio = fixed_radio_settings(server.settings(kPassword));
  }

  void TearDown() override {
    using namespace std::chrono_literals;
    for (const char* stop : {"stop_stream", "stop_ondemand", "stop_local", "stop_stimmton"})
      EXPECT_EQ(commands.call(stop), resolved("null"));
    if (auto stream = commands.state().live_streams->current()) {
      EXPECT_TRUE(stream->wait_threads_ended(20s));
    }
    EXPECT_TRUE(released());
  }

  bool released() {
    using namespace std::chrono_literals;
    return device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s);
  }

  log::ScopedCapture capture;
  TempDir dir;
  std::filesystem::path wav = dir.file("tone.wav");
  RadioServer server;
  VirtualSoundDevice device{system_clock()};
  CommandEnvironment env{device, system_clock(), fixed_radio_settings({}), std::make_shared<RecordingEventSink>(),
                         make_beast_websocket_client()};
  CommandCaller commands{env};
};

}  // namespace lumirel::testing_support
