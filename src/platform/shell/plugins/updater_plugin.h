#pragma once
// The self-update plug-in as far as it exists yet: it takes its settings (endpoints,
// public key, install mode) from the configuration's "updater" entry and refuses to
// start without usable ones. Check, download and install are answered as not supported
// until the plug-in drives the updater (platform/updater).

#include <string>

#include "platform/shell/plugin.h"
#include "platform/updater/updater_settings.h"

namespace lumirel::shell {

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  // Fails with "updater settings: " and the reason.
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall) override { return false; }

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace lumirel::shell
