/*
 * Tests the updater settings: make_updater_settings builds them from a host and a public key,
 * to_json writes them with a fixed key order, and updater_settings_from_json reads them back or
 * refuses a wrong shape. check_updater_settings then decides whether settings that read correctly
 * are usable: exactly one https endpoint without user information, and a key in its Base64 form.
 */
#include "platform/updater/updater_settings.h"

#include <gtest/gtest.h>

#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

TEST(UpdaterSettingsTest, WritesTheKeysInOrderAndReadsThemBack) {
  // A host with a port becomes one https endpoint with the fixed path /updates/latest.json, and
  // the Windows install mode comes out as "passive".
  const auto settings = make_updater_settings("updates.example:8443", "a2V5");
  EXPECT_EQ(to_json(settings).dump(),
            R"({"endpoints":["https://updates.example:8443/updates/latest.json"],"pubkey":"a2V5",)"
            R"("windows":{"installMode":"passive"}})");
  // Round trip through text, so what is read back is what a settings file would hold.
  auto back = updater_settings_from_json(nlohmann::json::parse(to_json(settings).dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->endpoints, settings.endpoints);
  EXPECT_EQ(back->pubkey, "a2V5");
  EXPECT_EQ(back->windows_install_mode, "passive");

  // In order, these are refused: a top-level array, no endpoints, endpoints as a string, a
  // non-string endpoint, a non-string pubkey, and a windows object without installMode.
  for (const char* text : {R"([])", R"({"pubkey":"k"})", R"({"endpoints":"https://a","pubkey":"k"})",
                           R"({"endpoints":[1],"pubkey":"k"})", R"({"endpoints":[],"pubkey":1})",
                           R"({"endpoints":[],"pubkey":"k","windows":{}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(updater_settings_from_json(nlohmann::json::parse(text)).ok());
  }
}

TEST(UpdaterSettingsTest, UsableSettingsHaveOneHttpsEndpointAndAMinisignKey) {
  testing_support::TempDir dir;
  // A real minisign key: key.setting is the form the updater accepts, while public_key_text is the
  // key file's whole text.
  const auto key = testing_support::make_minisign_key(dir.path(), "k");
  // An IP address with a port is accepted just like a host name.
  EXPECT_TRUE(check_updater_settings(make_updater_settings("127.0.0.1:4443", key.setting)).ok());

  // A duplicate of the same endpoint still counts as two, so it fails; plain swaps in an http URL.
  auto two = make_updater_settings("a.example", key.setting);
  two.endpoints.push_back(two.endpoints.front());
  auto plain = make_updater_settings("a.example", key.setting);
  plain.endpoints = {"http://a.example/updates/latest.json"};
  struct Case {
    const char* name;
    UpdaterSettings settings;
  };
  // The aggregate lists endpoints first and pubkey second, so the first case has an empty endpoint
  // list and a valid key.
  const Case cases[] = {
      {"no endpoint", UpdaterSettings{{}, key.setting}},
      {"two endpoints", two},
      {"plain http", plain},
      {"a host with user information", make_updater_settings("user@a.example", key.setting)},
      {"no key", make_updater_settings("a.example", "")},
      {"the key file's text instead of its Base64", make_updater_settings("a.example", key.public_key_text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(check_updater_settings(c.settings).ok());
  }
}

}  // namespace
}  // namespace lumirel
