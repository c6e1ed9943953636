#include "platform/shell/plugins/updater_plugin.h"

namespace lumirel::shell {

Result<UpdaterPluginSettings> read_updater_settings(const ShellConfiguration& configuration) {
  auto failed = [](const std::string& why) { return fail("updater settings: " + why); };
  auto entry = configuration.plugins.find("updater");
  if (entry == configuration.plugins.end() || !entry->second.is_object()) return failed("no \"updater\" entry");
  const auto& json = entry->second;
  UpdaterPluginSettings settings;
  auto endpoints = json.find("endpoints");
  if (endpoints == json.end() || !endpoints->is_array() || endpoints->empty())
    return failed("\"endpoints\" must be a list of addresses");
  for (const auto& e : *endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://"))
      return failed("every endpoint must be an https address");
    settings.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = json.find("pubkey");
  if (pubkey == json.end() || !pubkey->is_string() || pubkey->get<std::string>().empty())
    return failed("\"pubkey\" must be the public key");
  settings.pubkey = pubkey->get<std::string>();
  settings.install_mode = "passive";
  if (auto windows = json.find("windows"); windows != json.end()) {
    auto mode = windows->is_object() ? windows->find("installMode") : windows->end();
    if (!windows->is_object() || mode == windows->end() || !mode->is_string())
      return failed("\"windows\" must hold \"installMode\"");
    settings.install_mode = mode->get<std::string>();
  }
  return settings;
}

Result<void> UpdaterPlugin::initialize(const PluginSetup& setup) {
  auto settings = read_updater_settings(setup.configuration);
  if (!settings) return fail(settings.error());
  settings_ = std::move(*settings);
  return ok();
}

}  // namespace lumirel::shell
