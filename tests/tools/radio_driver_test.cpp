// test-labels: network
// Runs the radio driver program against the stand-in server, as a developer would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "ondemand/catalogue.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::RadioServer;
using testing_support::TempDir;

struct DriverRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments are the test's own (addresses, temp paths); nothing outside reaches them.
DriverRun run_driver(const std::string& args) {
  TempDir dir;
  std::string command = std::string(LUMIREL_BINARY_DIR) + "/radio_driver " + args + " >" +
                        dir.file("out").string() + " 2>" + dir.file("err").string();
  DriverRun r;
  int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir.file("out"));
  r.err = slurp(dir.file("err"));
  return r;
}

TEST(RadioDriver, CataloguePrintsTheCommandAnswerOrItsFailure) {
  RadioServer server;
  ASSERT_TRUE(server.start());
  nlohmann::json row = {{"track_id", "t1"},
                        {"download_url", "/media/t1.flac"},
                        {"media", {{"art", ""}, {"artist", "A"}, {"title", "T"}}}};
  server.command({{"cmd", "catalogue"}, {"rows", {row, row}}, {"per_page", 1}});

  DriverRun good = run_driver("--address " + server.address() + " --ca-file " + server.ca_file() + " catalogue");
  EXPECT_EQ(good.status, 0) << good.err;
  auto expected = fetch_ondemand_library(server.settings());
  ASSERT_TRUE(expected.ok()) << expected.error();
  EXPECT_EQ(good.out, *expected + "\n");
  EXPECT_EQ(good.err, "[OnDemand] Loaded 2 tracks from 2 pages\n");

  server.script({{"match", std::string(kOnDemandPagePath) + "1"}, {"status", 500}, {"body", "<html>"}});
  DriverRun bad = run_driver("--address " + server.address() + " --ca-file " + server.ca_file() + " catalogue");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "JSON 1: error decoding response body\n");

  EXPECT_EQ(run_driver("catalogue").status, 2);
  EXPECT_EQ(run_driver("--address " + server.address() + " no-such-mode").status, 2);
}

}  // namespace
}  // namespace lumirel
