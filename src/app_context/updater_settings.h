#pragma once
// The "updater" entry of the plug-in section for this build: the release manifest on the
// update host and the key every download must be signed with, from the CMake cache
// variables LUMIREL_UPDATE_HOST and LUMIREL_UPDATE_PUBKEY.

#include <nlohmann/json.hpp>

namespace lumirel {

// {"endpoints": ["https://{host}/updates/latest.json"], "pubkey": "…",
//  "windows": {"installMode": "passive"}}, keys in this order.
nlohmann::ordered_json build_updater_settings();

}  // namespace lumirel
