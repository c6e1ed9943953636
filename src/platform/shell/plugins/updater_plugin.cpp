#include "platform/shell/plugins/updater_plugin.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/shell/call_args.h"
#include "platform/threads/thread.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";
constexpr std::string_view kUpdaterTag = "[Updater]";

}  // namespace

// Runs `body` on a thread of its own and answers the call with its result.
void UpdaterPlugin::answer_from_thread(const char* thread_name, const Reply& reply,
                                       std::function<Result<std::string>(const StopCheck&)> body) {
  {
    std::lock_guard lock(work_->mutex);
    ++work_->running;
  }
  auto started = spawn_thread(thread_name, [reply, body = std::move(body), work = work_] {
    // Counted out however the body ends, after its answer.
    struct Leave {
      Work& work;
      ~Leave() {
        std::lock_guard lock(work.mutex);
        --work.running;
        work.ended.notify_all();
      }
    } leave{*work};
    Result<std::string> answer = body([work] { return work->stopped.load(); });
    if (answer)
      reply.resolve(std::move(answer).value());
    else
      reply.reject(std::move(answer).error());
  });
  if (!started) {
    reply.reject("Cannot start the update: " + started.error());
    std::lock_guard lock(work_->mutex);
    --work_->running;
  }
}

void UpdaterPlugin::shut_down(std::chrono::milliseconds wait) {
  work_->stopped.store(true);
  std::unique_lock lock(work_->mutex);
  work_->ended.wait_for(lock, wait, [&] { return work_->running == 0; });
}

UpdaterPlugin::UpdaterPlugin(Result<std::filesystem::path> executable, UpdaterOptions tuning)
    : executable_(std::move(executable)), tuning_(std::move(tuning)) {}

Result<void> UpdaterPlugin::initialize(const PluginSetup& setup) {
  auto entry = setup.configuration.plugins.find("updater");
  if (entry == setup.configuration.plugins.end()) return fail("updater settings: no \"updater\" entry");
  auto settings = updater_settings_from_json(entry->second);
  if (!settings) return fail("updater settings: " + settings.error());
  if (auto usable = check_updater_settings(*settings); !usable) return prefixed("updater settings: ", std::move(usable));
  auto version = parse_semantic_version(setup.configuration.version);
  if (!version) return fail("updater settings: the program's version: " + version.error());
  settings_ = std::move(*settings);
  events_ = setup.events;
  if (executable_) {
    UpdaterOptions options = tuning_;
    options.current_version = *version;
    options.executable_path = *executable_;
    auto updater = Updater::create(settings_, std::move(options));
    if (!updater) return fail("updater settings: " + updater.error());
    updater_ = std::move(*updater);
  }
  return ok();
}

bool UpdaterPlugin::handle(PluginCall call) {
  if (call.command == "check") {
    check(call.reply);
    return true;
  }
  if (call.command == "download_and_install") {
    download_and_install(call.args_json, call.reply);
    return true;
  }
  return false;
}

void UpdaterPlugin::check(const Reply& reply) {
  if (!updater_) {
    reply.reject(std::string(kUpdateCheckError) + executable_.error());
    return;
  }
  answer_from_thread("update-check", reply, [updater = updater_](const StopCheck& stop) -> Result<std::string> {
    auto offer = updater->check(stop);
    if (!offer) return fail(std::move(offer).error());
    if (!*offer) return std::string("null");
    try {
      return to_json(**offer).dump();
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string(kUpdateCheckError) + e.what());
    }
  });
}

void UpdaterPlugin::download_and_install(const std::string& args_json, const Reply& reply) {
  const auto parsed = parse_call_args(kDownloadAndInstall, args_json);
  if (!parsed) {
    reply.reject(parsed.error());
    return;
  }
  const nlohmann::json& args = parsed.value();
  const auto channel = args.value("onEvent", nlohmann::json());
  if (!channel.is_number_integer()) {
    reply.reject("invalid args `onEvent` for command " + std::string(kDownloadAndInstall) + ": expected a channel");
    return;
  }
  const auto rid = args.value("rid", nlohmann::json());
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > UINT32_MAX) {
    reply.reject("invalid args `rid` for command " + std::string(kDownloadAndInstall) + ": expected an update id");
    return;
  }
  if (!updater_) {
    reply.reject(std::string(kUpdateInstallError) + executable_.error());
    return;
  }
  // The channel belongs to the page that asked; should another page (a reload after a
  // crash) replace it, the download stops, and nothing of it reaches the new page.
  const Channel to_page = events_ ? events_->open_channel(channel.get<std::int64_t>()) : Channel{};
  answer_from_thread(
      "update-install", reply,
      [updater = updater_, events = events_, to_page,
       rid = static_cast<std::uint32_t>(rid.get<std::uint64_t>())](const StopCheck& stop) -> Result<std::string> {
        // Each report is queued for the UI thread as it comes, so the page sees them in
        // order and all of them before the answer, which takes the same queue. The
        // download stops when the window closes or when its page has gone.
        const auto page_gone = [&] { return events && !events->channel_open(to_page); };
        auto done = updater->download_and_install(
            rid,
            [&](const std::string& message) {
              if (events) (void)events->send_to_channel(to_page, message);
            },
            [&] { return stop() || page_gone(); });
        if (!done) {
          // The page keeps the reason in its console only; the log line outlives it.
          log::err(std::string(kUpdaterTag) + " " + done.error());
          return fail(std::move(done).error());
        }
        return std::string("null");
      });
}

}  // namespace lumirel::shell
