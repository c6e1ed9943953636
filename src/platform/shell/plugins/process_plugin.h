#pragma once
// Process control: "restart" ends the window cleanly and starts the program anew from
// the path read at start, in place of this process. Should that start fail and an
// update have kept the program's previous file, that file is put back and started
// instead, with a line saying so; should that fail too, or no previous file be there,
// the reason is printed and the process ends with status 101. The plug-in's other
// commands are not supported.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/plugin.h"

namespace lumirel::shell {

class ProcessPlugin : public Plugin {
 public:
  // Replaces the process with `path` and `arguments`; returns only on failure.
  using Exec = std::function<Result<void>(const std::filesystem::path& path, const std::vector<std::string>& arguments)>;
  // Ends the process with a status; does not return.
  using Exit = std::function<void(int status)>;

  // `executable` is the program's own path as read at start, or why it could not be
  // read. `arguments` follow it on the restart (a released program passes none).
  explicit ProcessPlugin(Result<std::filesystem::path> executable = fail("the program's own path is unknown"),
                         std::vector<std::string> arguments = {}, Exec exec = {}, Exit exit = {});

  std::string name() const override { return "process"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;

 private:
  Result<std::filesystem::path> executable_;
  std::vector<std::string> arguments_;
  Exec exec_;
  Exit exit_;
  WindowHost* host_ = nullptr;
  bool restarting_ = false;
};

}  // namespace lumirel::shell
