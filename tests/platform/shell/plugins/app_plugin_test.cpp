/*
 * Checks that AppPlugin handles only the version command, resolving it with the configured version
 * as a JSON text, and returns false from handle for every other command offered.
 */
#include "platform/shell/plugins/app_plugin.h"

#include <gtest/gtest.h>

#include "support/text_reply_sink.h"

namespace lumirel::shell {
namespace {

using testing_support::TextReplySink;

TEST(AppPlugin, AnswersTheConfiguredVersionAndNothingElse) {
  ShellConfiguration configuration;
  // Pre-release and build parts show the version is passed on unchanged.
  configuration.version = "1.0.1-rc.1+build.7";
  UrlScope scope;
  AppPlugin plugin;
  ASSERT_TRUE(plugin.initialize(PluginSetup{configuration, scope}).ok());
  auto sink = std::make_shared<TextReplySink>();
  EXPECT_TRUE(plugin.handle(PluginCall{"version", "{}", Reply(sink, "unanswered")}));
  EXPECT_EQ(sink->text, R"(resolved "1.0.1-rc.1+build.7")");
  for (const char* other : {"name", "identifier", "app_hide"})
    EXPECT_FALSE(plugin.handle(PluginCall{other, "{}", Reply(std::make_shared<TextReplySink>(), "unanswered")}));
}

}  // namespace
}  // namespace lumirel::shell
