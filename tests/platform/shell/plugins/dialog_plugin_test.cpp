/*
 * Drives DialogPlugin's open command against a host that queues folder requests instead of showing
 * them, so each test decides when and how the dialog closes. SetUp wires the plugin to the host,
 * and open() issues the command and returns its sink. That sink stays empty until
 * DialogHost::answer runs the oldest pending callback. The tests cover the answer's JSON form, one
 * dialog at a time, argument refusals that never reach the host, and a plugin set up with no
 * window.
 */
#include "platform/shell/plugins/dialog_plugin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/text_reply_sink.h"

namespace lumirel::shell {
namespace {

using testing_support::TextReplySink;

// Shows nothing: keeps each request so the test can answer it as the listener would.
class DialogHost : public WindowHost {
 public:
  // Keeps the title and callback so the test can check what was asked and answer later.
  void choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    titles.push_back(title);
    pending.push_back(std::move(done));
  }
  void end_window_then(std::function<void()>) override { ADD_FAILURE() << "the dialog ends no window"; }
  // Precondition: at least one request is pending. The oldest is removed before its callback runs,
  // so a callback that opens another dialog sees the shortened queue.
  void answer(std::optional<std::string> folder) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(folder));
  }
  std::vector<std::string> titles;
  // One entry per dialog opened and not yet answered. Its size shows whether the plugin asked the
  // host at all.
  std::vector<std::function<void(std::optional<std::string>)>> pending;
};

class DialogPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plugin.initialize(PluginSetup{configuration, scope, &host}).ok()); }

  std::shared_ptr<TextReplySink> open(const std::string& args) {
    auto sink = std::make_shared<TextReplySink>();
    EXPECT_TRUE(plugin.handle(PluginCall{"open", args, Reply(sink, "unanswered")}));
    return sink;
  }

  ShellConfiguration configuration;
  UrlScope scope;
  DialogHost host;
  DialogPlugin plugin;
};

// What a page sends for a single-folder choice: directory true, multiple false, and a non-ASCII
// title that must reach the host unchanged.
constexpr const char* kPageArgs = R"({"options":{"directory":true,"multiple":false,"title":"Musikordner wählen"}})";

TEST_F(DialogPluginTest, AnswersTheChosenFolderAsTextOrNullWhenCancelled) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    const char* answer;
  } cases[] = {
      {"chosen", "/home/hörer/Musik \"Live\"", R"(resolved "/home/hörer/Musik \"Live\"")"},
      {"cancelled", std::nullopt, "resolved null"},
      {"not UTF-8: the byte in the form the scan maps back", std::string("/home/h\xf6rer"),
       R"(resolved "/home/h\u0000F6rer")"},
  };
  // Each pass opens and then answers one dialog, so after open exactly one request is pending. A
  // name that is not valid UTF-8 is still resolved, with its byte in the escaped form the expected
  // text shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = open(kPageArgs);
    ASSERT_EQ(host.pending.size(), 1u);
    EXPECT_EQ(host.titles.back(), "Musikordner wählen");
    EXPECT_EQ(reply->text, "") << "answers only when the dialog closes";
    host.answer(c.folder);
    EXPECT_EQ(reply->text, c.answer);
  }
}

// A second open while one is pending is rejected at once and never reaches the host. After the
// answer a new open is accepted, so the busy state clears when the callback runs.
TEST_F(DialogPluginTest, OneChoiceAtATime) {
  auto first = open(kPageArgs);
  EXPECT_EQ(open(kPageArgs)->text, "rejected A folder choice is already open");
  EXPECT_EQ(host.pending.size(), 1u);
  host.answer(std::nullopt);
  EXPECT_EQ(first->text, "resolved null");
  auto again = open(kPageArgs);
  host.answer("/music");
  EXPECT_EQ(again->text, R"(resolved "/music")");
}

// An empty object gets the same answer as directory false, and multiple true is refused. A wrong
// field type names the field, and a non-object at either level is refused. The host's queue stays
// empty throughout.
TEST_F(DialogPluginTest, RefusesWhatIsNoSingleFolderChoiceWithoutShowingAnything) {
  struct Case {
    const char* args;
    const char* answer;
  } cases[] = {
      {"{}", "rejected Choosing files is not supported: only a folder can be chosen (directory: true)"},
      {R"({"options":{"directory":false}})",
       "rejected Choosing files is not supported: only a folder can be chosen (directory: true)"},
      {R"({"options":{"directory":true,"multiple":true}})",
       "rejected Choosing several folders at once is not supported"},
      {R"({"options":{"directory":"yes"}})",
       "rejected invalid args `options` for command plugin:dialog|open: `directory` must be a boolean"},
      {R"({"options":{"directory":true,"title":7}})",
       "rejected invalid args `options` for command plugin:dialog|open: `title` must be a text"},
      {R"({"options":[]})", "rejected invalid args `options` for command plugin:dialog|open: expected an object"},
      {"[1]", "rejected invalid args for command plugin:dialog|open: not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(open(c.args)->text, c.answer);
  }
  EXPECT_TRUE(host.pending.empty());
}

// With no host in PluginSetup, open is still claimed by the plugin but rejected.
TEST(DialogPlugin, WithoutAWindowOrForOtherCommands) {
  ShellConfiguration configuration;
  UrlScope scope;
  DialogPlugin plugin;
  ASSERT_TRUE(plugin.initialize(PluginSetup{configuration, scope}).ok());
  auto sink = std::make_shared<TextReplySink>();
  EXPECT_TRUE(plugin.handle(PluginCall{"open", kPageArgs, Reply(sink, "unanswered")}));
  EXPECT_EQ(sink->text, "rejected No window to show the folder choice over");
  // The router answers these as not supported.
  for (const char* command : {"message", "save", "confirm"})
    EXPECT_FALSE(plugin.handle(PluginCall{command, "{}", Reply(std::make_shared<TextReplySink>(), "unanswered")}));
}

}  // namespace
}  // namespace lumirel::shell
