#pragma once
// Process control (the restart after an update). Not built yet: every command is
// answered as not supported.

#include "platform/shell/plugin.h"

namespace lumirel::shell {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(PluginCall) override { return false; }
};

}  // namespace lumirel::shell
