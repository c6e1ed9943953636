#include "platform/shell/plugins/process_plugin.h"

#include <cstdio>
#include <optional>

#include <unistd.h>

#include "common/log.h"
#include "platform/updater/own_executable.h"
#include "platform/updater/previous_executable.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view tag = "[Process]";
constexpr int kRestartFailureStatus = 101;

}  // namespace

ProcessPlugin::ProcessPlugin(Result<std::filesystem::path> executable, std::vector<std::string> arguments,
                             std::shared_ptr<const KeptPrevious> kept, Exec exec, Exit exit)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      kept_(std::move(kept)),
      exec_(exec ? std::move(exec) : Exec(&restart_executable)),
      exit_(exit ? std::move(exit) : Exit([](int status) { _exit(status); })) {}

Result<void> ProcessPlugin::initialize(const PluginSetup& setup) {
  host_ = setup.host;
  return ok();
}

bool ProcessPlugin::handle(PluginCall call) {
  if (call.command != "restart") return false;
  if (!executable_) {
    call.reply.reject("Cannot restart: " + executable_.error());
    return true;
  }
  if (!host_) {
    call.reply.reject("Cannot restart: no window to end first");
    return true;
  }
  if (restarting_) {
    call.reply.reject("Cannot restart: a restart is already under way");
    return true;
  }
  restarting_ = true;
  // The call is never answered: the page that made it ends with this process.
  host_->end_window_then([path = *executable_, arguments = arguments_, kept = kept_, exec = exec_, exit = exit_,
                          reply = call.reply] {
    (void)reply;
    log::out(std::string(tag) + " Restarting " + path.string());
    std::fflush(nullptr);  // what the new program starts with must not repeat or lose a line
    auto started = exec(path, arguments);
    const std::string why = started ? std::string("the restart returned") : started.error();
    // This run's update kept the file it replaced until the new one has started: put
    // that file back, so that the folder holds a program that runs, and start it instead.
    // Without an install in this run there is nothing of ours to put back.
    const std::optional<FileIdentity> previous = kept ? kept->kept() : std::nullopt;
    auto restored = previous ? restore_previous_executable(path, *previous) : Result<void>(fail(""));
    if (restored) {
      log::err(std::string(tag) + " Restart failed: " + why + "; the previous version is restored");
      std::fflush(nullptr);
      auto again = exec(path, arguments);
      log::err(std::string(tag) + " " + (again ? std::string("the restart returned") : again.error()));
    } else if (previous) {
      log::err(std::string(tag) + " Restart failed: " + why + "; " + restored.error());
    } else {
      log::err(std::string(tag) + " " + why);
    }
    std::fflush(nullptr);
    exit(kRestartFailureStatus);
  });
  return true;
}

}  // namespace lumirel::shell
