#include "platform/shell/plugins/dialog_plugin.h"

#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "platform/shell/call_args.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view kOpen = "plugin:dialog|open";

std::string invalid_options(std::string_view why) {
  return "invalid args `options` for command " + std::string(kOpen) + ": " + std::string(why);
}

struct FolderRequest {
  std::string title;
};

// {options: {directory: true, multiple?: false, title?: text}}; the page's other
// fields (a default path, filters) are of no use to a folder choice and are ignored.
Result<FolderRequest> parse_open_args(const std::string& args_json) {
  const auto parsed = parse_call_args(kOpen, args_json);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& args = parsed.value();
  const auto options = args.value("options", nlohmann::json::object());
  if (!options.is_object()) return fail(invalid_options("expected an object"));
  const auto flag = [&](const char* key) -> Result<bool> {
    const auto value = options.value(key, nlohmann::json(false));
    if (value.is_null()) return false;
    if (!value.is_boolean()) return fail(invalid_options(std::string("`") + key + "` must be a boolean"));
    return value.get<bool>();
  };
  auto directory = flag("directory");
  if (!directory) return fail(directory.error());
  auto multiple = flag("multiple");
  if (!multiple) return fail(multiple.error());
  if (!*directory) return fail("Choosing files is not supported: only a folder can be chosen (directory: true)");
  if (*multiple) return fail("Choosing several folders at once is not supported");
  FolderRequest request;
  const auto title = options.value("title", nlohmann::json());
  if (title.is_string()) {
    request.title = title.get<std::string>();
  } else if (!title.is_null()) {
    return fail(invalid_options("`title` must be a text"));
  }
  return request;
}

}  // namespace

Result<void> DialogPlugin::initialize(const PluginSetup& setup) {
  host_ = setup.host;
  return ok();
}

bool DialogPlugin::handle(PluginCall call) {
  if (call.command != "open") return false;
  open(call.args_json, call.reply);
  return true;
}

void DialogPlugin::open(const std::string& args_json, const Reply& reply) {
  auto request = parse_open_args(args_json);
  if (!request) {
    reply.reject(request.error());
    return;
  }
  if (!host_) {
    reply.reject("No window to show the folder choice over");
    return;
  }
  // The dialog is modal, so only a call from outside the listener's hands can arrive
  // while it shows; it must not stack a second dialog on the first.
  if (*choosing_) {
    reply.reject("A folder choice is already open");
    return;
  }
  *choosing_ = true;
  host_->choose_folder(request->title, [reply, choosing = choosing_](std::optional<std::string> folder) {
    *choosing = false;
    if (!folder) {
      reply.resolve("null");
      return;
    }
    // A name in another encoding travels in the form the scan maps back to its bytes;
    // that form is valid UTF-8, so the writer's replacing never comes into play.
    reply.resolve(nlohmann::json(path_to_text(*folder)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

}  // namespace lumirel::shell
