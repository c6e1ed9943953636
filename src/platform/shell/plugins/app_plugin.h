#pragma once
// The application's own information, one of the shell's core plug-ins: "version"
// answers the program's version text. Its other commands are not supported.

#include <string>

#include "platform/shell/plugin.h"

namespace lumirel::shell {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;

 private:
  std::string version_;
};

}  // namespace lumirel::shell
