/*
 * Tests the capability granted to the main window. The first test fixes its shape: 98 allowed
 * commands and their count per plug-in, one entry each limited to window "main" and local pages,
 * no denials, and the opener's URL scope. The second runs shell::check_plugin_call over a table of
 * command names from three origins. Only a call from window "main" on a local page may pass, and
 * only for a name in the grant.
 */
#include "app_context/main_window_capability.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumirel {
namespace {

TEST(MainWindowCapability, GrantsExactlyTheNinetyEightCommandsForTheMainWindowsOwnPage) {
  shell::ResolvedCapability grant = main_window_capability();
  ASSERT_EQ(grant.allowed.size(), 98u);
  std::map<std::string, int> per_plugin;
  for (const auto& [name, entries] : grant.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Names have the form "plugin:<plugin>|<command>". substr(7, find('|') - 7) takes the text
    // between the 7-character prefix and the bar, so "plugin:window|title" counts toward "window".
    per_plugin[name.substr(7, name.find('|') - 7)]++;
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_TRUE(entries[0].local_pages_only) << name;
    EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"}) << name;
  }
  // The counts sum to the 98 asserted above: 7+3+4+5+22+2+8+1+1+11+4+4+26.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7},
                                                    {"dialog", 3},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"process", 1},
                                                    {"resources", 1},
                                                    {"tray", 11},
                                                    {"updater", 4},
                                                    {"webview", 4},
                                                    {"window", 26}}));
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_FALSE(grant.own_commands_gated);
  ASSERT_EQ(grant.plugin_scopes.size(), 1u);
  EXPECT_EQ(grant.plugin_scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(grant.plugin_scopes.at("opener").deny.empty());
  // Sorted, and 98 entries in a set means no name repeats, so the name list matches the grant's
  // size one to one.
  auto names = main_window_granted_commands();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 98u);
}

TEST(MainWindowCapability, ChecksWhatThePageMayCall) {
  shell::ResolvedCapability grant = main_window_capability();
  // Matching is by exact text, so "plugin:Process|restart" is refused even though the lower-case
  // name is granted.
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      // What the page itself calls.
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:process|restart", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:dialog|open", true},
      {"plugin:opener|open_url", true},
      // Queries pass, changes are refused.
      {"plugin:window|title", true},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:webview|set_webview_size", false},
      // Outside the default sets.
      {"plugin:process|exit", false},
      {"plugin:opener|open_path", false},
      {"plugin:dialog|confirm", false},
      {"plugin:app|app_hide", false},
      {"plugin:fs|read_file", false},
      {"plugin:Process|restart", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_main = shell::check_plugin_call(grant, c.name, shell::CallOrigin{"main", true});
    EXPECT_EQ(from_main.ok(), c.allowed);
    if (!c.allowed) {
      // The refusal text repeats the name exactly as asked, including a differing case.
      EXPECT_EQ(from_main.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
    // Another window, or a page the application does not serve, may call nothing.
    EXPECT_FALSE(shell::check_plugin_call(grant, c.name, shell::CallOrigin{"second", true}).ok());
    EXPECT_FALSE(shell::check_plugin_call(grant, c.name, shell::CallOrigin{"main", false}).ok());
  }
}

}  // namespace
}  // namespace lumirel
