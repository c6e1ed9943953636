#include "platform/shell/plugins/updater_plugin.h"

namespace lumirel::shell {

Result<void> UpdaterPlugin::initialize(const PluginSetup& setup) {
  auto entry = setup.configuration.plugins.find("updater");
  if (entry == setup.configuration.plugins.end()) return fail("updater settings: no \"updater\" entry");
  auto settings = updater_settings_from_json(entry->second);
  if (!settings) return fail("updater settings: " + settings.error());
  if (auto usable = check_updater_settings(*settings); !usable) return prefixed("updater settings: ", std::move(usable));
  settings_ = std::move(*settings);
  return ok();
}

}  // namespace lumirel::shell
