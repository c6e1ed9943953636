// test-labels: sound-server
// The local start and stop without an environment, on the program's own sound devices
// and the system clock, into the tests' own sound server; skips itself where the tests'
// environment names none or it does not answer. The file is silent: on a machine with a
// card, exclusive mode is the card itself.
#include "local/local_session.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

TEST(SystemLocalPlayback, TheStartAndStopWithoutAnEnvironmentPlayOnTheProgramsDevice) {
  LUMIREL_NEEDS_TESTS_SOUND_SERVER();
  testing_support::TempDir dir;
  const auto path = dir.file("silence.wav");
  testing_support::write_wav(path, testing_support::make_sine(440.0, 20.0, 44100, 2, 0.0));
  log::ScopedCapture capture;

  Result<LocalSession> session = start_local_playback(path.string(), 440.0, 432.0);
  ASSERT_TRUE(session.ok()) << session.error();
  std::shared_ptr<PlaybackControl> control = session->control;
  EXPECT_TRUE(testing_support::eventually([&] { return control->position_ms.load() > 0; }))
      << "the position follows the device";
  stop_local_session(std::move(session).value());

  EXPECT_TRUE(control->is_finished());
  EXPECT_TRUE(capture.contains("[Local] Pitch: 440.0→432.0 Hz (-31.8¢)"));
  EXPECT_TRUE(capture.contains("[WASAPI] Device released"));
  const auto out = capture.out_lines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "[Local] Session stopped");
}

}  // namespace
}  // namespace lumirel
