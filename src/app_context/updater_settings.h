#pragma once
// The "updater" entry of the plug-in section: where the release manifest is and the
// key every downloaded installer must be signed with. Host and key are build settings.

#include <string_view>

#include <nlohmann/json.hpp>

namespace lumirel {

inline constexpr std::string_view kUpdateManifestPath = "/updates/latest.json";

// {"endpoints": ["https://{host}/updates/latest.json"], "pubkey": "{pubkey}",
//  "windows": {"installMode": "passive"}}, keys in this order.
nlohmann::ordered_json updater_settings(std::string_view update_host, std::string_view pubkey);

// The settings of this build (the CMake cache variables LUMIREL_UPDATE_HOST and
// LUMIREL_UPDATE_PUBKEY).
nlohmann::ordered_json build_updater_settings();

}  // namespace lumirel
