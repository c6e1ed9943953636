/*
 * Opens URLs for the page through xdg-open, but only those the plug-in's scope allows. handle
 * checks the call's arguments, refuses a chosen program, and answers null once the launch has
 * started.
 */
#include "platform/shell/plugins/opener_plugin.h"

#include <nlohmann/json.hpp>

namespace lumirel::shell {

Result<void> OpenerPlugin::initialize(const PluginSetup& setup) {
  scope_ = setup.scope;
  return ok();
}

Result<void> OpenerPlugin::open_url(const std::string& url) {
  if (auto allowed = check_url_scope(scope_, url); !allowed) return allowed;
  // Every allowed pattern begins with a scheme, so the URL can never pass for an option.
  if (auto started = launcher_({"xdg-open", url}); !started) return fail("Failed to open url: " + started.error());
  return ok();
}

bool OpenerPlugin::handle(PluginCall call) {
  if (call.command != "open_url") return false;
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
  // it is rejected as a missing url. Empty text counts as {}.
  nlohmann::json args = nlohmann::json::parse(call.args_json.empty() ? "{}" : call.args_json, nullptr, false);
  auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) {
    call.reply.reject("invalid args `url` for command plugin:opener|open_url: expected a text");
    return true;
  }
  if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
    call.reply.reject("Opening a url with a chosen program is not supported");
    return true;
  }
  auto opened = open_url(url->get<std::string>());
  if (opened)
    call.reply.resolve("null");
  else
    call.reply.reject(opened.error());
  return true;
}

}  // namespace lumirel::shell
