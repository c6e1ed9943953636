/*
 * Builds, serialises, reads back and validates the updater's settings entry. make_updater_settings
 * and updater_settings_from_json produce an UpdaterSettings, and to_json writes one out. Reading
 * only checks the JSON shapes, and building checks nothing at all. check_updater_settings is the
 * separate step that refuses a settings object the updater cannot use, so it must run on any
 * settings before they are used.
 */
#include "platform/updater/updater_settings.h"

#include "platform/net/https_client.h"
#include "platform/updater/minisign_key.h"

namespace lumirel {

UpdaterSettings make_updater_settings(std::string_view host, std::string_view pubkey) {
  UpdaterSettings s;
  // The host goes in as given, port included, and nothing here checks it; a malformed host shows
  // up only later, as the parse_https_url failure in check_updater_settings.
  s.endpoints.push_back("https://" + std::string(host) + std::string(kUpdateManifestPath));
  s.pubkey = std::string(pubkey);
  return s;
}

nlohmann::ordered_json to_json(const UpdaterSettings& settings) {
  nlohmann::ordered_json out;
  out["endpoints"] = settings.endpoints;
  out["pubkey"] = settings.pubkey;
  out["windows"] = nlohmann::ordered_json{{"installMode", settings.windows_install_mode}};
  return out;
}

Result<UpdaterSettings> updater_settings_from_json(const nlohmann::json& json) {
  // Every failure text starts the same way; for example, fails("not an object") yields "invalid
  // updater settings: not an object".
  const auto fails = [](std::string why) { return fail("invalid updater settings: " + why); };
  if (!json.is_object()) return fails("not an object");
  UpdaterSettings s;
  const auto endpoints = json.find("endpoints");
  if (endpoints == json.end() || !endpoints->is_array()) return fails("\"endpoints\" is not an array");
  // An empty array is accepted here; check_updater_settings then refuses it, along with two or
  // more endpoints.
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return fails("an endpoint is not text");
    s.endpoints.push_back(e.get<std::string>());
  }
  const auto pubkey = json.find("pubkey");
  if (pubkey == json.end() || !pubkey->is_string()) return fails("\"pubkey\" is not text");
  s.pubkey = pubkey->get<std::string>();
  // "windows" is optional: when it is absent the default "passive" stays. When it is present it
  // must be an object holding "installMode" text, and any other keys in it are ignored.
  const auto windows = json.find("windows");
  if (windows != json.end()) {
    // find is called only on an object; for any other type, mode is set to end(), and the test
    // below then fails.
    const auto mode = windows->is_object() ? windows->find("installMode") : windows->end();
    if (!windows->is_object() || mode == windows->end() || !mode->is_string()) {
      return fails("\"windows\" holds no \"installMode\" text");
    }
    s.windows_install_mode = mode->get<std::string>();
  }
  return s;
}

Result<void> check_updater_settings(const UpdaterSettings& settings) {
  if (settings.endpoints.size() != 1) return fail("invalid updater settings: exactly one endpoint is expected");
  if (auto url = parse_https_url(settings.endpoints.front()); !url) {
    return fail("invalid updater endpoint: " + url.error());
  }
  // The key is decoded only to prove it decodes, and the decoded value is discarded.
  if (auto key = parse_minisign_public_key_setting(settings.pubkey); !key) {
    return fail("invalid updater public key: " + key.error());
  }
  return ok();
}

}  // namespace lumirel
