// test-labels: network
// Runs the radio driver program against the stand-in server, as a developer would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "ondemand/catalogue.h"
#include "pitch/analyzer.h"
#include "support/audio_fixtures.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::RadioServer;
using testing_support::TempDir;

// DriverRun holds one finished run of the driver: its exit status, which stays -1 unless the
// process exited normally, and every byte it wrote to standard output and standard error.
struct DriverRun {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as raw bytes. If the file cannot be opened, the iterator is at its end at
// once and the result is empty.
std::string driver_output(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments are the test's own (addresses, temp paths); nothing outside reaches them.
DriverRun run_driver(const std::string& args) {
  TempDir dir;
  // The shell sends both streams into files in a fresh temporary directory, so the output is
  // captured without pipes and the arguments are split as the shell splits them.
  std::string command = std::string(LUMIREL_BINARY_DIR) + "/radio_driver " + args + " >" +
                        dir.file("out").string() + " 2>" + dir.file("err").string();
  DriverRun r;
  int raw = std::system(command.c_str());
  // A run killed by a signal has no exit code, so it maps to -1 and fails every check against 0, 1
  // or 2.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = driver_output(dir.file("out"));
  r.err = driver_output(dir.file("err"));
  return r;
}

TEST(RadioDriver, CataloguePrintsTheCommandAnswerOrItsFailure) {
  RadioServer server;
  ASSERT_TRUE(server.start());
  nlohmann::json row = {{"track_id", "t1"},
                        {"download_url", "/media/t1.flac"},
                        {"media", {{"art", ""}, {"artist", "A"}, {"title", "T"}}}};
  // Two identical rows at one row per page make the driver fetch two pages, hence "2 tracks from 2
  // pages" below.
  server.command({{"cmd", "catalogue"}, {"rows", {row, row}}, {"per_page", 1}});

  DriverRun good = run_driver("--address " + server.address() + " --ca-file " + server.ca_file() + " catalogue");
  EXPECT_EQ(good.status, 0) << good.err;
  // The expected text comes from the library's own fetch against the same server, so the driver
  // must print exactly that answer plus a newline.
  auto expected = fetch_ondemand_library(server.settings());
  ASSERT_TRUE(expected.ok()) << expected.error();
  EXPECT_EQ(good.out, *expected + "\n");
  EXPECT_EQ(good.err, "[OnDemand] Loaded 2 tracks from 2 pages\n");

  // The page path ending in "1" now answers 500 with a non-JSON body, so the driver must exit 1
  // with an empty standard output and only the failure text.
  server.script({{"match", std::string(kOnDemandPagePath) + "1"}, {"status", 500}, {"body", "<html>"}});
  DriverRun bad = run_driver("--address " + server.address() + " --ca-file " + server.ca_file() + " catalogue");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "JSON 1: error decoding response body\n");

  // Status 2 marks a rejected command line; here that is a catalogue without --address, then an
  // unknown mode.
  EXPECT_EQ(run_driver("catalogue").status, 2);
  EXPECT_EQ(run_driver("--address " + server.address() + " no-such-mode").status, 2);
}

TEST(RadioDriver, PlayTrackRecordsTheRetunedTrackAsAWavFile) {
  RadioServer server;
  ASSERT_TRUE(server.start());
  // The track is generated at 428.7 Hz, so retuning to 432 Hz is 1200·log2(432/428.7) ≈ +13.3
  // cents, the figure the log line must show.
  auto made = server.command({{"cmd", "track"}, {"path", "/media/t.flac"}, {"hz", 428.7}, {"seconds", 2.0}});
  ASSERT_TRUE(made.value("ok", false));
  TempDir dir;
  const auto wav = dir.file("out.wav");
  const std::string base = "--address " + server.address() + " --ca-file " + server.ca_file() + " play-track ";

  DriverRun run = run_driver(base + "https://" + server.address() + "/media/t.flac --target-hz 432 --seconds 30 --out " +
                             wav.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[OnDemand] Pitching 428.7 Hz → 432.0 Hz (+13.3 cents)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[OnDemand] Session stopped\n"), std::string::npos) << run.err;
  testing_support::PcmBuffer pcm = testing_support::read_wav(wav);
  ASSERT_EQ(pcm.sample_rate, 192000u);
  ASSERT_EQ(pcm.channels, 2u);
  EXPECT_GE(pcm.frames(), 2u * 192000);
  std::vector<float> mid;
  // Takes the left channel (the even interleaved samples) from 0.5 s to 1.5 s, which is one second
  // of 192000 frames away from both ends of the track.
  for (std::size_t f = 192000 / 2; f < 3 * 192000 / 2; ++f) mid.push_back(pcm.samples[2 * f]);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(mid, 192000);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);

  // The server's address sits before '@', so it is only the userinfo and the host is
  // other.example; the driver must refuse with exit 1 and a message starting with the given
  // prefix.
  DriverRun refused = run_driver(base + "https://" + server.address() + "@other.example/x --out " + wav.string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("Track address refused: ", 0), 0u) << refused.err;
  // Without --out the command line is rejected with status 2.
  EXPECT_EQ(run_driver(base + "https://" + server.address() + "/media/t.flac").status, 2) << "no --out";
}

}  // namespace
}  // namespace lumirel
