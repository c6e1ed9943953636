/*
 * Tests OpenerPlugin's open_url command using a launcher lambda that records each argument vector
 * instead of starting anything, and a UrlScope built from opener_url_patterns. call() returns the
 * reply text, or "unknown" when handle declines the command. The cases cover how a URL is passed
 * on, which URLs the scope lets through, and how bad arguments and a failed launch are answered.
 */
#include "platform/shell/plugins/opener_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app_context/main_window_capability.h"
#include "support/text_reply_sink.h"

namespace lumirel::shell {
namespace {

using testing_support::TextReplySink;

class OpenerPluginTest : public ::testing::Test {
 protected:
  OpenerPluginTest() {
    // Records every launch before choosing its result, so a failed start still shows in launched.
    // Setting launch_fails makes every later launch fail.
    plugin = std::make_unique<OpenerPlugin>([this](const std::vector<std::string>& argv) -> Result<void> {
      launched.push_back(argv);
      if (launch_fails) return fail("No such file or directory");
      return ok();
    });
    UrlScope scope{opener_url_patterns(), {}};
    EXPECT_TRUE(plugin->initialize(PluginSetup{configuration, scope}).ok());
  }
  std::string call(const std::string& command, const std::string& args) {
    auto sink = std::make_shared<TextReplySink>();
    bool known = plugin->handle(PluginCall{command, args, Reply(sink, "unanswered")});
    // Unhandled commands get "unknown" so they cannot be confused with an empty, unanswered sink.
    return known ? sink->text : "unknown";
  }
  ShellConfiguration configuration;
  std::unique_ptr<OpenerPlugin> plugin;
  std::vector<std::vector<std::string>> launched;
  bool launch_fails = false;
};

TEST_F(OpenerPluginTest, OpensAllowedUrlsWithXdgOpenAsOneArgument) {
  // Spaces, a semicolon, $( ) and both kinds of quote would split or run something if they passed
  // through a shell. The expected argv holds the URL as one untouched element after xdg-open.
  const char* url = "https://example.org/a b;$(touch x)'\"";
  EXPECT_EQ(call("open_url", nlohmann::json{{"url", url}}.dump()), "resolved null");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched.front(), (std::vector<std::string>{"xdg-open", url}));
}

// Only lower-case http, https, mailto and tel URLs open. Other schemes, a changed scheme case, a
// leading space, an option-like text and the empty text are refused with the URL named, and
// nothing launches.
TEST_F(OpenerPluginTest, TheScopeDecidesWhichUrlsOpen) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.org/", true},
      {"http://example.org/", true},
      {"mailto:hallo@example.org", true},
      {"tel:+4930123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {" https://example.org/", false},
      {"HTTPS://example.org/", false},
      {"Mailto:hallo@example.org", false},
      {"--help", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    launched.clear();
    std::string answer = call("open_url", nlohmann::json{{"url", c.url}}.dump());
    if (c.opens) {
      EXPECT_EQ(answer, "resolved null");
      EXPECT_EQ(launched.size(), 1u);
    } else {
      EXPECT_EQ(answer, "rejected Not allowed to open url " + std::string(c.url));
      EXPECT_TRUE(launched.empty());
    }
  }
}

TEST_F(OpenerPluginTest, RefusesBadArgumentsAndReportsAFailedStart) {
  // A missing url and a non-text url get the same answer. A with field is refused before any
  // launch, and a launcher failure's text is appended to the rejection.
  EXPECT_EQ(call("open_url", "{}"), "rejected invalid args `url` for command plugin:opener|open_url: expected a text");
  EXPECT_EQ(call("open_url", R"({"url":5})"),
            "rejected invalid args `url` for command plugin:opener|open_url: expected a text");
  EXPECT_EQ(call("open_url", R"({"url":"https://example.org/","with":"firefox"})"),
            "rejected Opening a url with a chosen program is not supported");
  EXPECT_TRUE(launched.empty());
  launch_fails = true;
  EXPECT_EQ(call("open_url", R"({"url":"https://example.org/"})"),
            "rejected Failed to open url: No such file or directory");
  // reveal_item_in_dir is not handled by this plugin.
  EXPECT_EQ(call("reveal_item_in_dir", R"({"path":"/tmp"})"), "unknown");
}

}  // namespace
}  // namespace lumirel::shell
