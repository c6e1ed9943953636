/*
 * Tests ProcessPlugin's restart command. The host queues the after-window-end callback, the exec
 * lambda records each start and always fails, and the exit lambda records statuses. A restart is
 * accepted only with an executable path and a window host. It first asks the host to end the
 * window, and only when that callback runs does it exec the program with the configured arguments,
 * exiting with 101 if the start fails. A KeptPrevious record shared with the plugin decides
 * whether a failed start may put the previous program file back and start again.
 */
#include "platform/shell/plugins/process_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"
#include "support/text_reply_sink.h"

namespace lumirel::shell {
namespace {

using testing_support::TextReplySink;

// Keeps what is to run after the window's end, so the test runs it when it likes.
class ProcessHost : public WindowHost {
 public:
  void choose_folder(const std::string&, std::function<void(std::optional<std::string>)>) override {
    ADD_FAILURE() << "a restart shows no dialog";
  }
  // Nothing queued here runs until the test calls it, which is how the test holds the window's end
  // back.
  void end_window_then(std::function<void()> after) override { afters.push_back(std::move(after)); }
  std::vector<std::function<void()>> afters;
};

// One recorded exec attempt: the program path and the arguments it was given.
struct Exec {
  std::filesystem::path path;
  std::vector<std::string> arguments;
};

class ProcessPluginTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProcessPlugin> make(Result<std::filesystem::path> executable, WindowHost* host) {
    auto plugin = std::make_unique<ProcessPlugin>(
        std::move(executable), std::vector<std::string>{"--automation"}, kept,
        [this](const std::filesystem::path& path, const std::vector<std::string>& arguments) -> Result<void> {
          execs.push_back({path, arguments});
          return fail("cannot start " + path.string() + ": Permission denied");
        },
        [this](int status) { statuses.push_back(status); });
    EXPECT_TRUE(plugin->initialize(PluginSetup{configuration, scope, host}).ok());
    return plugin;
  }
  std::string call(ProcessPlugin& plugin, const std::string& command) {
    auto sink = std::make_shared<TextReplySink>();
    bool known = plugin.handle(PluginCall{command, "{}", Reply(sink, "unanswered")});
    return known ? sink->text : "unknown";
  }

  ShellConfiguration configuration;
  UrlScope scope;
  ProcessHost host;
  // Copied into each plugin by make, so a case that replaces it must do so before make.
  std::shared_ptr<KeptPrevious> kept = std::make_shared<KeptPrevious>();
  std::vector<Exec> execs;
  std::vector<int> statuses;
};

TEST_F(ProcessPluginTest, RestartEndsTheWindowFirstThenStartsTheProgramAndEndsWith101WhenThatFails) {
  auto plugin = make(std::filesystem::path("/opt/lumirel/orvanta-lumirel"), &host);
  log::ScopedCapture capture;

  EXPECT_EQ(call(*plugin, "restart"), "");  // unanswered: the page ends with the process
  ASSERT_EQ(host.afters.size(), 1u);
  EXPECT_TRUE(execs.empty()) << "nothing starts before the window has ended";
  // The busy state is set when the window end is requested, not when exec runs, so a second
  // restart is refused while the callback is still queued.
  EXPECT_EQ(call(*plugin, "restart"), "rejected Cannot restart: a restart is already under way");

  // Running the queued callback is the window's end. Only now does the plugin exec, log the
  // restart to out and the failure to err, and exit with 101.
  host.afters.front()();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].path, "/opt/lumirel/orvanta-lumirel");
  EXPECT_EQ(execs[0].arguments, std::vector<std::string>{"--automation"});
  EXPECT_EQ(statuses, std::vector<int>{101});
  EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[Process] Restarting /opt/lumirel/orvanta-lumirel"});
  EXPECT_EQ(capture.err_lines(),
            std::vector<std::string>{"[Process] cannot start /opt/lumirel/orvanta-lumirel: Permission denied"});
}

TEST_F(ProcessPluginTest, RefusesWhatCannotRestartAndLeavesOtherCommandsUnsupported) {
  // A failed executable lookup is reported with its own text after "Cannot restart:", and no
  // window host has its own refusal. Neither asks the host or starts anything.
  auto no_path = make(fail("cannot read /proc/self/exe: No such file or directory"), &host);
  EXPECT_EQ(call(*no_path, "restart"), "rejected Cannot restart: cannot read /proc/self/exe: No such file or directory");
  auto no_window = make(std::filesystem::path("/opt/lumirel/orvanta-lumirel"), nullptr);
  EXPECT_EQ(call(*no_window, "restart"), "rejected Cannot restart: no window to end first");
  // exit is not among this plugin's commands.
  EXPECT_EQ(call(*no_window, "exit"), "unknown");
  EXPECT_TRUE(host.afters.empty());
  EXPECT_TRUE(execs.empty());
}

// This run's update kept the program it replaced; a new program whose start fails gives
// way to it, and the folder is left with one that runs.
TEST_F(ProcessPluginTest, ARestartThatFailsPutsTheKeptPreviousProgramBackAndStartsIt) {
  testing_support::TempDir dir;
  const auto program = dir.file("orvanta-lumirel");
  testing_support::write_file(program, "new release");
  testing_support::write_file(dir.file(".orvanta-lumirel.previous"), "previous release");
  // Marks the previous file as the one this run's update kept. value() relies on the file written
  // just above existing.
  kept->record(identity_of(dir.file(".orvanta-lumirel.previous")).value());
  auto plugin = make(program, &host);
  log::ScopedCapture capture;

  EXPECT_EQ(call(*plugin, "restart"), "");
  ASSERT_EQ(host.afters.size(), 1u);
  host.afters.front()();

  // Two starts: the new program fails, the kept file is moved over the program path, and the same
  // path is started again with the same arguments.
  ASSERT_EQ(execs.size(), 2u);
  EXPECT_EQ(execs[1].path, program);
  EXPECT_EQ(execs[1].arguments, std::vector<std::string>{"--automation"});
  EXPECT_EQ(testing_support::read_file(program), "previous release");
  // The move leaves the folder with the program alone: the .previous name is gone.
  EXPECT_EQ(testing_support::names_in(dir.path()), std::vector<std::string>{"orvanta-lumirel"});
  const std::string cannot_start = "cannot start " + program.string() + ": Permission denied";
  // The first err line reports the failed start and the restore; the second is the retry's
  // failure, which leads to exit 101.
  EXPECT_EQ(capture.err_lines(),
            (std::vector<std::string>{"[Process] Restart failed: " + cannot_start + "; the previous version is restored",
                                      "[Process] " + cannot_start}));
  EXPECT_EQ(statuses, std::vector<int>{101});  // the stand-in start fails the second time too
}

// A previous file this run did not keep (another run's, or one put there since) is never
// started in place of the program: the restart fails as it would without one.
TEST_F(ProcessPluginTest, ARestartThatFailsPutsBackNothingThisRunDidNotKeep) {
  testing_support::TempDir dir;
  const auto program = dir.file("orvanta-lumirel");
  const auto previous = dir.file(".orvanta-lumirel.previous");
  const std::string cannot_start = "cannot start " + program.string() + ": Permission denied";
  struct Case {
    const char* name;
    bool installed;  // this run's update kept a file, since replaced
    std::vector<std::string> err_lines;
  };
  const Case cases[] = {
      {"no install in this run", false, {"[Process] " + cannot_start}},
      {"another file where the kept one was", true,
       {"[Process] Restart failed: " + cannot_start + "; cannot put the previous program back: " + previous.string() +
        " is not the file this update kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    execs.clear();
    statuses.clear();
    host.afters.clear();
    // A fresh record per case, made before make so the plugin gets this one.
    kept = std::make_shared<KeptPrevious>();
    testing_support::write_file(program, "new release");
    // When set, the record names a different file, so the .previous file written next never
    // matches it.
    if (c.installed) {
      testing_support::write_file(dir.file("kept"), "kept release");
      kept->record(identity_of(dir.file("kept")).value());
    }
    // Written after any record in both cases, so its identity is never the recorded one.
    testing_support::write_file(previous, "left by another run");
    auto plugin = make(program, &host);
    log::ScopedCapture capture;
    EXPECT_EQ(call(*plugin, "restart"), "");
    ASSERT_EQ(host.afters.size(), 1u);
    host.afters.front()();

    // One start only: with no matching record the plugin neither moves the previous file nor
    // retries, and both files keep their contents.
    EXPECT_EQ(execs.size(), 1u);
    EXPECT_EQ(testing_support::read_file(program), "new release");
    EXPECT_EQ(testing_support::read_file(previous), "left by another run");
    EXPECT_EQ(capture.err_lines(), c.err_lines);
    EXPECT_EQ(statuses, std::vector<int>{101});
  }
}

}  // namespace
}  // namespace lumirel::shell
