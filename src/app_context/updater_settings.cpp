/*
 * Turns the build's update host and signing public key into the updater plug-in's JSON entry.
 */
#include "app_context/updater_settings.h"

#include "app_context/build_settings.h"
#include "platform/updater/updater_settings.h"

namespace lumirel {

nlohmann::ordered_json build_updater_settings() {
  return to_json(make_updater_settings(build_settings::kUpdateHost, build_settings::kUpdatePubkey));
}

}  // namespace lumirel
