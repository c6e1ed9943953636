/*
 * Checks how `read_start_options` reads the command line. The test switches (foreign origin,
 * update endpoint, CA file, public key and uid) count only when `--automation` is given and the
 * build allows automation; in that case every argument is also kept for a restart.
 * `prints_version_only` is true only for `--print-version` given exactly and alone.
 */
#include "main/start_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumirel {
namespace {

// Puts a program name in front as `argv[0]`, since `read_start_options` takes `argc`/`argv`. The
// vector is taken by value, so the shared `kTestSwitches` stays unchanged.
StartOptions read(std::vector<const char*> args, bool automation_build = true) {
  args.insert(args.begin(), "orvanta-lumirel");
  return read_start_options(static_cast<int>(args.size()), args.data(), automation_build);
}

// Five switches that all carry values, with `--automation` deliberately left out, so each case
// decides for itself whether to add it.
const std::vector<const char*> kTestSwitches = {
    "--test-foreign-origin=http://127.0.0.1:8123", "--test-update-endpoint=https://127.0.0.1:9/latest.json",
    "--test-update-ca=/tmp/ca.pem", "--test-update-pubkey=S0VZ", "--test-update-uid=1000"};

// What every option looks like when the test switches are ignored: no automation, an empty foreign
// origin, all update overrides unset and nothing kept for a restart.
void expect_released(const StartOptions& options) {
  EXPECT_FALSE(options.run.allow_automation);
  EXPECT_EQ(options.run.test_foreign_origin, "");
  EXPECT_FALSE(options.update_endpoint);
  EXPECT_FALSE(options.update_ca_file);
  EXPECT_FALSE(options.update_pubkey);
  EXPECT_FALSE(options.update_uid);
  EXPECT_TRUE(options.restart_arguments.empty());
}

TEST(StartOptions, TestSwitchesCountOnlyWithAutomationInAnAutomationBuild) {
  auto with_automation = kTestSwitches;
  with_automation.push_back("--automation");
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool automation_build;
  };
  // Three ways to be ignored: the switches without `--automation`, `--automation` in a build that
  // does not allow it, and no arguments at all.
  for (const Case& c : {Case{"test switches alone", kTestSwitches, true},
                        Case{"a build without automation", with_automation, false}, Case{"no arguments", {}, true}}) {
    SCOPED_TRACE(c.name);
    expect_released(read(c.args, c.automation_build));
  }
}

TEST(StartOptions, AutomationAnywhereEnablesTheTestSwitchesAndPassesAllOnToARestart) {
  auto args = kTestSwitches;
  // Puts `--automation` third, between the switches, to show that its position does not matter.
  args.insert(args.begin() + 2, "--automation");
  StartOptions options = read(args);
  EXPECT_TRUE(options.run.allow_automation);
  EXPECT_EQ(options.run.test_foreign_origin, "http://127.0.0.1:8123");
  EXPECT_EQ(options.update_endpoint, "https://127.0.0.1:9/latest.json");
  EXPECT_EQ(options.update_ca_file, "/tmp/ca.pem");
  EXPECT_EQ(options.update_pubkey, "S0VZ");
  EXPECT_EQ(options.update_uid, 1000u);
  // The restart gets every argument after the program name in its original order, `--automation`
  // included, so a restarted process reads the same options.
  EXPECT_EQ(options.restart_arguments, std::vector<std::string>(args.begin(), args.end()));
}

// The trial start of an update: honoured in every build, and only alone, so that no
// other switch rides along with it.
TEST(StartOptions, PrintsTheVersionOnlyForTheOneSwitchAlone) {
  struct Case {
    std::vector<const char*> args;
    bool prints;
  };
  // Only the exact, case-sensitive switch with no value and nothing beside it counts;
  // `--print-version` together with `--automation` in either order is refused.
  const Case cases[] = {
      {{"--print-version"}, true},
      {{}, false},
      {{"--print-version", "--automation"}, false},
      {{"--automation", "--print-version"}, false},
      {{"--print-version="}, false},
      {{"--PRINT-VERSION"}, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "orvanta-lumirel");
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    EXPECT_EQ(prints_version_only(static_cast<int>(argv.size()), argv.data()), c.prints);
  }
}

}  // namespace
}  // namespace lumirel
