#pragma once
// The self-update plug-in. It takes its settings (endpoints, public key, install mode)
// from the configuration's "updater" entry and refuses to start without usable ones;
// the program's version comes from the configuration too, and the executable to
// replace is the path read when the program started.
//
// "check" answers the offered update's record or null; "download_and_install" {onEvent,
// rid} downloads, verifies and installs the update `rid`, hands each progress report to
// the page's callback `onEvent` in order, and answers null once the new program is in
// place (the page then restarts it) or fails with the step's text. Both run on a thread
// of their own. "download" and "install" are not supported. At shut-down a running
// check, download or trial start is stopped (it fails with "stopped", and nothing is
// installed) and waited for, briefly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell/plugin.h"
#include "platform/updater/updater.h"
#include "platform/updater/updater_settings.h"

namespace lumirel::shell {

class UpdaterPlugin : public Plugin {
 public:
  // `executable` is the program's own path as read at start, or why it could not be
  // read (then every check and install fails with that reason). `tuning` gives the
  // updater's limits and, for tests and test builds, the update host's authority; its
  // version and path are filled in here.
  explicit UpdaterPlugin(Result<std::filesystem::path> executable = fail("the program's own path is unknown"),
                         UpdaterOptions tuning = {});

  std::string name() const override { return "updater"; }
  // Fails with "updater settings: " and the reason.
  Result<void> initialize(const PluginSetup& setup) override;
  bool handle(PluginCall call) override;
  // Stops the running checks and downloads and waits up to `wait` for their threads.
  void shut_down() override { shut_down(std::chrono::seconds(10)); }
  void shut_down(std::chrono::milliseconds wait);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  void answer_from_thread(const char* thread_name, const Reply& reply,
                          std::function<Result<std::string>(const StopCheck&)> body);
  void check(const Reply& reply);
  void download_and_install(const std::string& args_json, const Reply& reply);

  Result<std::filesystem::path> executable_;
  UpdaterOptions tuning_;
  UpdaterSettings settings_;
  std::shared_ptr<EventHub> events_;
  // Shared with the worker threads, which may outlive a call's reply.
  std::shared_ptr<Updater> updater_;

  // The worker threads' shared record: the stop they poll and how many still run.
  struct Work {
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;  // guarded by mutex
  };
  std::shared_ptr<Work> work_ = std::make_shared<Work>();
};

}  // namespace lumirel::shell
