#pragma once
// Process control: "restart" ends the window cleanly and starts the program anew from
// the path read at start, in place of this process. Should that start fail after this
// run's update installed a new program, the previous file that update kept (that very
// file, by its identity) is put back and started instead, with a line saying so; should
// that fail too, or no update have been installed in this run, the reason is printed
// and the process ends with status 101. The plug-in's other commands are not supported.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/plugin.h"
#include "platform/updater/previous_executable.h"

namespace lumirel::shell {

class ProcessPlugin : public Plugin {
 public:
  // Replaces the process with `path` and `arguments`; returns only on failure.
  using Exec = std::function<Result<void>(const std::filesystem::path& path, const std::vector<std::string>& arguments)>;
  // Ends the process with a status; does not return.
  using Exit = std::function<void(int status)>;

  // `executable` is the program's own path as read at start, or why it could not be
  // read. `arguments` follow it on the restart (a released program passes none).
  // `kept` is where the updater records the previous file an install kept (null: no
  // update in this process).
  explicit ProcessPlugin(Result<std::filesystem::path> executable = fail("the program's own path is unknown"),
                         std::vector<std::string> arguments = {}, std::shared_ptr<const KeptPrevious> kept = {},
                         Exec exec = {}, Exit exit = {});

  std::string name() const override { return "process"; }
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;

 private:
  Result<std::filesystem::path> executable_;
  std::vector<std::string> arguments_;
  std::shared_ptr<const KeptPrevious> kept_;
  Exec exec_;
  Exit exit_;
  WindowHost* host_ = nullptr;
  bool restarting_ = false;
};

}  // namespace lumirel::shell
