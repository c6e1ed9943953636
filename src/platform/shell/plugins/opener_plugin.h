#pragma once
// The link opener: "open_url" hands a URL that its scope allows to the desktop's
// default handler (xdg-open). Its other command is not supported.

#include <string>

#include "platform/shell/capability.h"
#include "platform/shell/plugin.h"
#include "platform/shell/plugins/process_launcher.h"

namespace lumirel::shell {

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(ProcessLauncher launcher = launch_detached) : launcher_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;

  // The scope check and the start of the handler, for the shell's own links too.
  Result<void> open_url(const std::string& url);

 private:
  ProcessLauncher launcher_;
  UrlScope scope_;
};

}  // namespace lumirel::shell
