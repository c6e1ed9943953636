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
class FakeHost : public WindowHost {
 public:
  void choose_folder(const std::string&, std::function<void(std::optional<std::string>)>) override {
    ADD_FAILURE() << "a restart shows no dialog";
  }
  void end_window_then(std::function<void()> after) override { afters.push_back(std::move(after)); }
  std::vector<std::function<void()>> afters;
};

struct Exec {
  std::filesystem::path path;
  std::vector<std::string> arguments;
};

class ProcessPluginTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProcessPlugin> make(Result<std::filesystem::path> executable, WindowHost* host) {
    auto plugin = std::make_unique<ProcessPlugin>(
        std::move(executable), std::vector<std::string>{"--automation"},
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
  FakeHost host;
  std::vector<Exec> execs;
  std::vector<int> statuses;
};

TEST_F(ProcessPluginTest, RestartEndsTheWindowFirstThenStartsTheProgramAndEndsWith101WhenThatFails) {
  auto plugin = make(std::filesystem::path("/opt/lumirel/orvanta-lumirel"), &host);
  log::ScopedCapture capture;

  EXPECT_EQ(call(*plugin, "restart"), "");  // unanswered: the page ends with the process
  ASSERT_EQ(host.afters.size(), 1u);
  EXPECT_TRUE(execs.empty()) << "nothing starts before the window has ended";
  EXPECT_EQ(call(*plugin, "restart"), "rejected Cannot restart: a restart is already under way");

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
  auto no_path = make(fail("cannot read /proc/self/exe: No such file or directory"), &host);
  EXPECT_EQ(call(*no_path, "restart"), "rejected Cannot restart: cannot read /proc/self/exe: No such file or directory");
  auto no_window = make(std::filesystem::path("/opt/lumirel/orvanta-lumirel"), nullptr);
  EXPECT_EQ(call(*no_window, "restart"), "rejected Cannot restart: no window to end first");
  EXPECT_EQ(call(*no_window, "exit"), "unknown");
  EXPECT_TRUE(host.afters.empty());
  EXPECT_TRUE(execs.empty());
}

// An update keeps the program it replaced; a new program that cannot start (built for
// another processor, say) gives way to it, and the folder is left with one that runs.
TEST_F(ProcessPluginTest, ARestartThatFailsPutsTheKeptPreviousProgramBackAndStartsIt) {
  testing_support::TempDir dir;
  const auto program = dir.file("orvanta-lumirel");
  testing_support::write_file(program, "new release");
  testing_support::write_file(dir.file(".orvanta-lumirel.previous"), "previous release");
  auto plugin = make(program, &host);
  log::ScopedCapture capture;

  EXPECT_EQ(call(*plugin, "restart"), "");
  ASSERT_EQ(host.afters.size(), 1u);
  host.afters.front()();

  ASSERT_EQ(execs.size(), 2u);
  EXPECT_EQ(execs[1].path, program);
  EXPECT_EQ(execs[1].arguments, std::vector<std::string>{"--automation"});
  EXPECT_EQ(testing_support::read_file(program), "previous release");
  EXPECT_EQ(testing_support::names_in(dir.path()), std::vector<std::string>{"orvanta-lumirel"});
  const std::string cannot_start = "cannot start " + program.string() + ": Permission denied";
  EXPECT_EQ(capture.err_lines(),
            (std::vector<std::string>{"[Process] Restart failed: " + cannot_start + "; the previous version is restored",
                                      "[Process] " + cannot_start}));
  EXPECT_EQ(statuses, std::vector<int>{101});  // the stand-in start fails the second time too
}

}  // namespace
}  // namespace lumirel::shell
