// The program's entry: assembles the shell (plug-ins, setup hook, shared state, command
// handler), has the application context built on a start-up thread of its own, and
// runs the window until it is closed. It starts nothing else: every playback, network
// request and update check comes from the page.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
#include "platform/radio_settings_file.h"
#include "platform/shell/application_builder.h"
#include "platform/shell/plugins/dialog_plugin.h"
#include "platform/shell/plugins/opener_plugin.h"
#include "platform/shell/plugins/process_plugin.h"
#include "platform/shell/plugins/updater_plugin.h"
#include "platform/sized_thread.h"
#include "platform/thread.h"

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
// context's plug-in section, and does nothing else.
Result<void> register_updater_plugin(shell::Application& app) {
  return app.add_plugin(std::make_unique<shell::UpdaterPlugin>());
}

// Only a build with automation reads arguments: --automation lets WebDriver drive the
// window, --test-foreign-origin=URL lets the window show one outside origin.
shell::RunOptions automation_options(int argc, char** argv) {
  shell::RunOptions options;
  if (!build_settings::kAutomationBuild) return options;
  constexpr std::string_view foreign = "--test-foreign-origin=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") options.allow_automation = true;
    if (arg.starts_with(foreign)) options.test_foreign_origin = std::string(arg.substr(foreign.size()));
  }
  return options;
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
  shell::RunOptions options = automation_options(argc, argv);

  shell::ApplicationBuilder builder;
  builder.plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>())
      .plugin(std::make_unique<shell::ProcessPlugin>())
      .setup(&register_updater_plugin)
      .manage(std::make_shared<AppState>(), "orvanta_lumirel::AppState");

  std::shared_ptr<EventSink> events = builder.events();
  auto env = std::make_shared<CommandEnvironment>(system_command_environment(
      RadioSettingsSource([] { return read_radio_settings_file(radio_settings_path()); }), events));
  builder.invoke_handler([env, events, automation = options.allow_automation](shell::Invocation invocation) {
    if (automation && handle_automation_call(invocation, events)) return true;
    return handle_invoke(std::move(invocation), *env);
  });
  builder.options(options);

  shell::AssetTable assets = embedded_asset_table();
  std::optional<Result<shell::ApplicationContext>> built;
  auto started = run_on_sized_thread(kContextThreadName, kContextStackBytes, [&built, assets]() mutable {
    built.emplace(run_context_thread(std::move(assets)));
    if (!built->ok()) log::err(std::string("[") + kContextThreadName + "] " + built->error());
  });
  if (!started) end_start("unable to create thread with 8MiB stack: " + started.error());
  if (!built || !built->ok()) end_start("the generated application context failed during its creation");

  auto ran = std::move(builder).run(std::move(*built).value());
  end_start("error while running orvanta-lumirel: " + (ran.ok() ? std::string("the event loop ended") : ran.error()));
}
