#pragma once
// The self-update plug-in as far as it exists yet: it takes its settings (endpoints,
// public key, install mode) from the configuration's "updater" entry and refuses to
// start without valid ones. The check, download and install are not built yet and are
// answered as not supported.

#include <string>
#include <vector>

#include "platform/shell/plugin.h"

namespace lumirel::shell {

struct UpdaterPluginSettings {
  std::vector<std::string> endpoints;  // https addresses of the release manifest
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string install_mode;            // "passive"
};

// Reads the "updater" entry; fails with "updater settings: {reason}".
Result<UpdaterPluginSettings> read_updater_settings(const ShellConfiguration& configuration);

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall) override { return false; }

  const UpdaterPluginSettings& settings() const { return settings_; }

 private:
  UpdaterPluginSettings settings_;
};

}  // namespace lumirel::shell
