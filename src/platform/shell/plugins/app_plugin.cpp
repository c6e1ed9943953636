/*
 * Answers the app plug-in's single command, "version", with the configured version, which is
 * copied at initialize and sent as a JSON string.
 */
#include "platform/shell/plugins/app_plugin.h"

#include <nlohmann/json.hpp>

namespace lumirel::shell {

Result<void> AppPlugin::initialize(const PluginSetup& setup) {
  version_ = setup.configuration.version;
  return ok();
}

bool AppPlugin::handle(PluginCall call) {
  if (call.command != "version") return false;
  call.reply.resolve(nlohmann::json(version_).dump());
  return true;
}

}  // namespace lumirel::shell
