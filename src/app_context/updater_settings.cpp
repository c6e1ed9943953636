#include "app_context/updater_settings.h"

#include <string>

#include "app_context/build_settings.h"

namespace lumirel {

nlohmann::ordered_json updater_settings(std::string_view update_host, std::string_view pubkey) {
  nlohmann::ordered_json settings;
  settings["endpoints"] = nlohmann::ordered_json::array(
      {"https://" + std::string(update_host) + std::string(kUpdateManifestPath)});
  settings["pubkey"] = std::string(pubkey);
  settings["windows"] = {{"installMode", "passive"}};
  return settings;
}

nlohmann::ordered_json build_updater_settings() {
  return updater_settings(build_settings::kUpdateHost, build_settings::kUpdatePubkey);
}

}  // namespace lumirel
