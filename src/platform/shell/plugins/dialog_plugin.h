#pragma once
// The file dialogs: "open" shows the folder choice over the window and answers the
// chosen folder's path (as text by path_to_text, common/path_text.h), or null when the
// listener cancelled. Only a single folder can be
// chosen (the page's music folder); files, several folders and the plug-in's other
// commands are refused.

#include <memory>
#include <string>

#include "platform/shell/plugin.h"

namespace lumirel::shell {

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;

 private:
  void open(const std::string& args_json, const Reply& reply);

  WindowHost* host_ = nullptr;
  // Set while a choice is shown; shared with its answer, which clears it.
  std::shared_ptr<bool> choosing_ = std::make_shared<bool>(false);
};

}  // namespace lumirel::shell
