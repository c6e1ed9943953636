// test-labels: network
// Every command that takes a pitch, through the dispatcher, at pitches from the page's
// field as typed: a pitch the retuning cannot serve is refused before anything sounds,
// and whatever the answer, the following stop answers at once and the next play works.
// 0.001 Hz once crashed the process in SoundTouch, 1e6 Hz and more left a decode thread
// spinning that every later stop waited for. Not run under ThreadSanitizer: its
// slowdown would eat the second that the stops are given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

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
using testing_support::CommandCaller;
using testing_support::RadioServer;
using testing_support::rejected;
using testing_support::resolved;

struct PitchCase {
  const char* json;  // as the page writes it
  bool played;
};

// The page's field steps from 400 to 460 Hz; anything else arrives as typed.
constexpr PitchCase kPitches[] = {
    {"0.001", false}, {"1e-300", false}, {"0.01", false}, {"4", false},   {"400", true},
    {"460", true},    {"4000", false},   {"1e6", false},  {"1e308", false},
};

// A play command, the stop of its source, its position poll and the answer it gives a
// pitch it refuses.
struct Command {
  const char* name;
  std::string (*args)(const std::string& fixture, const char* hz);
  const char* stop;
  const char* position;  // none for the tone
  const char* refusal;
};

class PlayPitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/a.flac"}, {"hz", 428.7}, {"seconds", 20.0}})
                    .value("ok", false));
    auto wav = dir.file("tone.wav");
    testing_support::write_wav(wav, testing_support::make_sine(440.0, 20.0));
    local_path = wav.string();
    env.emplace(CommandEnvironment{devices, system_clock(), fixed_radio_settings(server.settings()), nullptr, nullptr});
    commands.emplace(*env);
  }
  void TearDown() override {
    if (commands) {
      for (const char* stop : {"stop_ondemand", "stop_local", "stop_stimmton"}) commands->call(stop);
    }
    EXPECT_TRUE(devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
  }

  // The fixture a command plays: the catalogue's address or the local file.
  std::string fixture(const Command& c) const {
    return std::string(c.name) == "play_ondemand_track" ? "https://" + server.address() + "/media/a.flac"
                                                       : local_path;
  }

  log::ScopedCapture capture;  // the playbacks' lines
  RadioServer server;
  testing_support::TempDir dir;
  std::string local_path;
  VirtualSoundDevice devices{system_clock()};
  std::optional<CommandEnvironment> env;
  std::optional<CommandCaller> commands;
};

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

const Command kCommands[] = {
    {"play_ondemand_track",
     [](const std::string& url, const char* hz) { return R"({"url":)" + quoted(url) + R"(,"targetHz":)" + hz + "}"; },
     "stop_ondemand", "get_ondemand_position", "Invalid target pitch"},
    // From a measured pitch, as the page plays an analysed file.
    {"play_local_track",
     [](const std::string& path, const char* hz) {
       return R"({"path":)" + quoted(path) + R"(,"sourceHz":440,"targetHz":)" + hz + "}";
     },
     "stop_local", "get_local_position", "Invalid target pitch"},
    {"start_stimmton", [](const std::string&, const char* hz) { return std::string(R"({"hz":)") + hz + "}"; },
     "stop_stimmton", nullptr, "Invalid Stimmton pitch"},
};

TEST_F(PlayPitchTest, EveryPitchIsPlayedOrRefusedAndTheStopAnswersWithinASecond) {
  for (const Command& c : kCommands) {
    for (const PitchCase& p : kPitches) {
      SCOPED_TRACE(std::string(c.name) + " at " + p.json);
      Answer answer = commands->call(c.name, c.args(fixture(c), p.json));
      EXPECT_EQ(answer, p.played ? resolved("null") : rejected(c.refusal));
      if (c.position) {
        const std::string position = commands->call(c.position).text;
        if (p.played) {
          EXPECT_NE(position.find("\"playing\":true"), std::string::npos) << position;
        } else {
          EXPECT_EQ(position, "null") << "nothing was stored";
        }
      } else {
        EXPECT_EQ(commands->state().stimmton_session->lock()->has_value(), p.played);
      }

      auto stop = commands->invoke(c.stop);
      EXPECT_EQ(stop.box->wait(1s), resolved("null"));
      EXPECT_EQ(stop.box->wait(), resolved("null")) << "and it answers at all";
      EXPECT_TRUE(devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s))
          << "the device is free again";
    }
    SCOPED_TRACE(std::string(c.name) + " afterwards at 432");
    EXPECT_EQ(commands->call(c.name, c.args(fixture(c), "432")), resolved("null"));
    auto stop = commands->invoke(c.stop);
    EXPECT_EQ(stop.box->wait(1s), resolved("null"));
  }
  // Nothing refused reached the pitch shifter: it only ever saw the sane shifts.
  for (const std::string& line : capture.out_lines()) {
    double ratio = 0.0;
    if (std::sscanf(line.c_str(), "[PitchShifter] SoundTouch: %*s cents (ratio %lf)", &ratio) != 1) continue;
    EXPECT_TRUE(ratio > 0.9 && ratio < 1.1) << line;
  }
}

}  // namespace
}  // namespace lumirel
