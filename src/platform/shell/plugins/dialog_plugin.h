#pragma once
// The file dialogs. The folder choice arrives with the updater's work on the dialog and
// process plug-ins; until then every command is answered as not supported.

#include "platform/shell/plugin.h"

namespace lumirel::shell {

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(PluginCall) override { return false; }
};

}  // namespace lumirel::shell
