#pragma once
// The updater's entry of the shell configuration: where the release manifest is, the key
// that every download must be signed with, and the Windows install mode, which is kept
// as data only (the Linux build replaces its executable itself). Host and key are build
// settings (CMake cache variables LUMIREL_UPDATE_HOST, LUMIREL_UPDATE_PUBKEY); the build
// refuses a key that is no minisign public key.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumirel {

inline constexpr std::string_view kUpdateManifestPath = "/updates/latest.json";

struct UpdaterSettings {
  std::vector<std::string> endpoints;      // one https URL of the release manifest
  std::string pubkey;                      // Base64 of a minisign public-key file
  std::string windows_install_mode = "passive";
};

// The settings for an update host ("updates.example.org" or "host:port") and a key:
// the endpoint is "https://" + host + "/updates/latest.json".
UpdaterSettings make_updater_settings(std::string_view host, std::string_view pubkey);

// {"endpoints":[...],"pubkey":"...","windows":{"installMode":"passive"}}, keys in this order.
nlohmann::ordered_json to_json(const UpdaterSettings& settings);

// Reads that object back; fails on a missing or mistyped key.
Result<UpdaterSettings> updater_settings_from_json(const nlohmann::json& json);

// The settings as the updater can use them: exactly one endpoint, which is https, and a
// key that decodes to a minisign public key.
Result<void> check_updater_settings(const UpdaterSettings& settings);

}  // namespace lumirel
