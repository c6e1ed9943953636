// The program's entry: assembles the shell (plug-ins, setup hook, shared state, command
// handler), has the application context built on a start-up thread of its own, and
// runs the window until it is closed. It starts nothing else: every playback, network
// request and update check comes from the page.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_context/app_identity.h"
#include "app_context/build_app_context.h"
#include "app_context/build_settings.h"
#include "app_context/embedded_assets.h"
#include "common/log.h"
#include "main/app_state.h"
#include "main/command_environment.h"
#include "main/dispatcher.h"
#include "main/lost_page.h"
#include "main/product_version.h"
#include "main/start_options.h"
#include "platform/media/ffmpeg_library.h"
#include "platform/memory/freed_memory.h"
#include "platform/net/radio_settings_file.h"
#include "platform/shell/application_builder.h"
#include "platform/shell/plugins/dialog_plugin.h"
#include "platform/shell/plugins/opener_plugin.h"
#include "platform/shell/plugins/process_plugin.h"
#include "platform/shell/plugins/updater_plugin.h"
#include "platform/threads/sized_thread.h"
#include "platform/threads/thread.h"
#include "platform/updater/own_executable.h"
#include "platform/updater/previous_executable.h"
#include "platform/updater/updater_settings.h"

namespace lumirel {
namespace {

constexpr int kStartFailureStatus = 101;
// The context is built on a stack of its own size, whatever limit the main thread got.
constexpr std::size_t kContextStackBytes = 8'388'608;
constexpr const char* kContextThreadName = "app-context";

[[noreturn]] void end_start(const std::string& line) {
  log::err(line);
  std::fflush(nullptr);
  _exit(kStartFailureStatus);
}

// The setup hook: registers the self-update plug-in, which reads its settings from the
// context's plug-in section, and does nothing else. It replaces the executable read at
// start.
Result<void> register_updater_plugin(shell::Application& app, const Result<std::filesystem::path>& own_path,
                                     const UpdaterOptions& tuning) {
  return app.add_plugin(std::make_unique<shell::UpdaterPlugin>(own_path, tuning));
}

// The test host's endpoint and key in place of the build's; the plug-in checks them as
// it checks the build's own.
void use_test_update_settings(const StartOptions& options, shell::ApplicationContext& context) {
  if (!options.update_endpoint && !options.update_pubkey) return;
  auto& entry = context.configuration.plugins["updater"];
  auto settings = updater_settings_from_json(entry);
  if (!settings) return;  // the plug-in refuses the start with the reason
  if (options.update_endpoint) settings->endpoints = {*options.update_endpoint};
  if (options.update_pubkey) settings->pubkey = *options.update_pubkey;
  entry = to_json(*settings);
}

// Under automation only: "automation:emit" {event, payload} sends an event to the page
// from a worker thread, the way the now-playing feed does.
bool handle_automation_call(shell::Invocation& invocation, const std::shared_ptr<EventSink>& events) {
  if (invocation.command != "automation:emit") return false;
  auto args = nlohmann::json::parse(invocation.args_json, nullptr, false);
  if (!args.is_object() || !args.value("event", nlohmann::json()).is_string() ||
      !args.value("payload", nlohmann::json()).is_string()) {
    invocation.reply.reject("automation:emit takes {event, payload}");
    return true;
  }
  auto worker = spawn_thread("automation-emit", [events, reply = invocation.reply, args] {
    auto sent = events->emit(args["event"].get<std::string>(), args["payload"].get<std::string>());
    if (sent)
      reply.resolve("null");
    else
      reply.reject(sent.error());
  });
  if (!worker) invocation.reply.reject(worker.error());
  return true;
}

}  // namespace
}  // namespace lumirel

int main(int argc, char** argv) {
  using namespace lumirel;
  // An update's trial start: the version, and nothing else (no window, no file, no
  // other argument). First the libraries that a run loads only later, at its first
  // track: a release that cannot load them here must fail its trial, not a track after
  // it has been installed. A failure has been written to standard error.
  if (prints_version_only(argc, argv)) {
    if (!load_ffmpeg()) return 1;
    const std::string line = std::string(product_version()) + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
  }
  keep_freed_memory_returnable();
  const StartOptions options = read_start_options(argc, argv, build_settings::kAutomationBuild);
  // Read now: once an update has renamed a new file over the program, the link names a
  // deleted file.
  const Result<std::filesystem::path> own_path = read_own_executable_path();

  // What this run's update kept, for a restart that fails.
  const auto kept_previous = std::make_shared<KeptPrevious>();
  UpdaterOptions update_tuning;
  update_tuning.kept_previous = kept_previous;
  if (!build_settings::kUpdateCaFile.empty()) update_tuning.ca_file = std::string(build_settings::kUpdateCaFile);
  if (options.update_ca_file) update_tuning.ca_file = *options.update_ca_file;
  if (options.update_uid) update_tuning.effective_uid = *options.update_uid;

  auto state = std::make_shared<AppState>();
  shell::ApplicationBuilder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>())
      .plugin(std::make_unique<shell::ProcessPlugin>(own_path, options.restart_arguments, kept_previous))
      .setup([own_path, update_tuning](shell::Application& app) {
        // The window is made: this program has started, the file an update kept for a
        // failed restart is no longer needed.
        auto version = parse_semantic_version(product_version());
        if (own_path && version) remove_previous_executable_once_started(own_path.value(), *version);
        return register_updater_plugin(app, own_path, update_tuning);
      })
      .manage(state, "orvanta_lumirel::AppState");

  std::shared_ptr<EventSink> events = builder.events();
  auto env = std::make_shared<CommandEnvironment>(system_command_environment(
      RadioSettingsSource([] { return read_radio_settings_file(radio_settings_path()); }), events));
  builder.invoke_handler([env, events, automation = options.run.allow_automation](shell::Invocation invocation) {
    if (automation && handle_automation_call(invocation, events)) return true;
    return handle_invoke(std::move(invocation), *env);
  });
  builder.on_page_lost(stop_playback_of_lost_page_hook(state, env));
  builder.options(options.run);

  shell::AssetTable assets = embedded_asset_table();
  std::optional<Result<shell::ApplicationContext>> built;
  auto started = run_on_sized_thread(kContextThreadName, kContextStackBytes, [&built, assets]() mutable {
    built.emplace(run_context_thread(std::move(assets), product_version()));
    if (!built->ok()) log::err(std::string("[") + kContextThreadName + "] " + built->error());
  });
  if (!started) end_start("unable to create thread with 8MiB stack: " + started.error());
  if (!built || !built->ok()) end_start("the generated application context failed during its creation");

  shell::ApplicationContext context = std::move(*built).value();
  use_test_update_settings(options, context);
  auto ran = std::move(builder).run(std::move(context));
  end_start("error while running orvanta-lumirel: " + (ran.ok() ? std::string("the event loop ended") : ran.error()));
}
