#include "platform/shell/plugins/updater_plugin.h"

#include <gtest/gtest.h>

namespace lumirel::shell {
namespace {

// The valid case is the build's own settings (tests/app_context/build_app_context_test.cpp).
TEST(UpdaterPlugin, RefusesToStartOnSettingsItCannotUse) {
  struct Case {
    const char* name;
    const char* json;  // null: no entry
    const char* starts;
  } cases[] = {
      {"no entry", nullptr, "updater settings: no \"updater\" entry"},
      {"no endpoints", R"({"pubkey":"K"})", "updater settings: invalid updater settings: "},
      {"plain http", R"({"endpoints":["http://x/updates/latest.json"],"pubkey":"K"})",
       "updater settings: invalid updater endpoint: "},
      {"no key", R"({"endpoints":["https://x/updates/latest.json"],"pubkey":"K"})",
       "updater settings: invalid updater public key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellConfiguration config;
    if (c.json) config.plugins.emplace("updater", nlohmann::ordered_json::parse(c.json));
    UpdaterPlugin plugin;
    UrlScope no_scope;
    auto r = plugin.initialize(PluginSetup{config, no_scope});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
}

}  // namespace
}  // namespace lumirel::shell
