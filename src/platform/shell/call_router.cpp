/*
 * Routes each page call. The origin is checked first. The name then goes either to the program's
 * handler or, after the grant check, down the plug-in path, where "plugin:x|cmd" is split and
 * "event" is served by the hub's listen and unlisten. Every path answers through one Reply, and
 * exceptions from handlers and plug-ins become rejections. Plug-ins sit in a vector that is
 * searched by name in the order they were added.
 */
#include "platform/shell/call_router.h"

#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "platform/shell/call_args.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// A plug-in without a scope in the grant gets a shared empty scope, under which check_url_scope
// allows no URL. The function-local static keeps the returned reference valid.
const UrlScope& scope_of(const ResolvedCapability& grant, const std::string& plugin) {
  static const UrlScope none;
  auto it = grant.plugin_scopes.find(plugin);
  return it == grant.plugin_scopes.end() ? none : it->second;
}

// Runs a handler or plug-in. An exception that escapes it answers the call with its
// text (with the unanswered text when it carries none) and counts as handled, so the
// caller's not-found answer is not given as well.
template <class Handle>
bool handled_without_throwing(const Reply& reply, std::string_view name, Handle handle) {
  // handle() returns whether the name was known. A throw counts as known because the reply has
  // already been rejected in the catch.
  try {
    return handle();
  } catch (const std::exception& e) {
    reply.reject(e.what());
  } catch (...) {
    // An exception that is not a std::exception carries no text, so the unanswered text is sent
    // instead.
    reply.reject(unanswered_text(name));
  }
  return true;
}

}  // namespace

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_supported_text(std::string_view command) {
  return "Command " + std::string(command) + " is not supported";
}

std::string unanswered_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without an answer";
}

CallRouter::CallRouter(CommandHandler handler, std::shared_ptr<ManagedState> state, const ResolvedCapability& grant,
                       const ShellConfiguration& configuration, std::shared_ptr<EventHub> events, WindowHost* host)
    : handler_(std::move(handler)),
      state_(std::move(state)),
      grant_(grant),
      configuration_(configuration),
      events_(std::move(events)),
      host_(host) {}

Result<void> CallRouter::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->name();
  // The duplicate check comes before initialize, so a second plug-in of the same name is never
  // initialized.
  if (this->plugin(name)) return fail("plugin " + name + " is already registered");
  // On failure the plug-in is not stored and is destroyed with its unique_ptr when this function
  // returns.
  if (auto r = plugin->initialize(PluginSetup{configuration_, scope_of(grant_, name), host_, events_}); !r)
    return fail("plugin " + name + ": " + r.error());
  plugins_.push_back(std::move(plugin));
  return ok();
}

Plugin* CallRouter::plugin(std::string_view name) const {
  // Linear search in the order of addition; the first plug-in of a matching name wins.
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void CallRouter::shut_down_plugins() {
  for (const auto& p : plugins_) p->shut_down();
}

void CallRouter::route(std::string command, std::string args_json, const CallOrigin& origin,
                       std::shared_ptr<ReplySink> sink) {
  // The Reply is built before any check, so every early return below answers through it.
  Reply reply(std::move(sink), unanswered_text(command));
  // The origin is checked before the name, so a foreign page gets this same refusal for program
  // and plug-in commands alike.
  if (!origin.local_page) {
    reply.reject(std::string(kForeignPageText));
    return;
  }
  if (command.starts_with(kPluginPrefix)) {
    // The grant is checked against the full name, prefix included, for example
    // "plugin:dialog|open".
    if (auto allowed = check_plugin_call(grant_, command, origin); !allowed) {
      reply.reject(allowed.error());
      return;
    }
    route_plugin(command, std::move(args_json), std::move(reply));
    return;
  }
  // The handler takes one copy; this one answers when the name was unknown.
  const bool known = handled_without_throwing(reply, command, [&] {
    // With no handler, every program command is unknown and gets the not-found text.
    return handler_ && handler_(Invocation{command, std::move(args_json), reply, state_.get()});
  });
  if (!known) reply.reject(not_found_text(command));
}

void CallRouter::route_plugin(const std::string& name, std::string args_json, Reply reply) {
  // Example: "plugin:dialog|open" gives rest "dialog|open", plug-in "dialog" and command "open".
  // "plugin:dialog" has no bar and is not supported.
  std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reply.reject(not_supported_text(name));
    return;
  }
  std::string plugin_name(rest.substr(0, bar));
  // Only the first bar splits the name: "a|b|c" gives plug-in "a" and command "b|c".
  std::string command(rest.substr(bar + 1));
  // "event" is checked before any plug-in lookup, so a plug-in named "event" would never receive a
  // call.
  if (plugin_name == "event") {
    route_event(name, command, args_json, reply);
    return;
  }
  Plugin* target = plugin(plugin_name);
  const bool known = handled_without_throwing(
      reply, name, [&] { return target && target->handle(PluginCall{command, std::move(args_json), reply}); });
  if (!known) reply.reject(not_supported_text(name));
}

// Events belong to the shell: the page subscribes with a callback id of its own and
// gets an event id back.
void CallRouter::route_event(const std::string& name, std::string_view command, const std::string& args_json,
                             const Reply& reply) {
  // Any other event command, such as "emit", is not supported here.
  if (command != "listen" && command != "unlisten") {
    reply.reject(not_supported_text(name));
    return;
  }
  // Error texts name the full command, for example "plugin:event|listen".
  auto args = parse_call_args(name, args_json);
  if (!args) {
    reply.reject(args.error());
    return;
  }
  auto event = args->find("event");
  if (event == args->end() || !event->is_string() || event->get<std::string>().empty()) {
    reply.reject("invalid args `event` for command " + name + ": expected an event name");
    return;
  }
  if (command == "listen") {
    auto handler = args->find("handler");
    if (handler == args->end() || !handler->is_number_integer()) {
      reply.reject("invalid args `handler` for command " + name + ": expected a callback id");
      return;
    }
    std::uint32_t id = events_->listen(event->get<std::string>(), handler->get<std::int64_t>());
    // The new subscription's id is answered as its decimal JSON text.
    reply.resolve(std::to_string(id));
    return;
  }
  auto event_id = args->find("eventId");
  // Only non-negative integers pass; a negative or fractional eventId is rejected.
  if (event_id == args->end() || !event_id->is_number_unsigned()) {
    reply.reject("invalid args `eventId` for command " + name + ": expected an event id");
    return;
  }
  // Ending a subscription that is already gone is no failure: the page may end it twice.
  std::uint64_t id = event_id->get<std::uint64_t>();
  // Ids above UINT32_MAX cannot name any subscription, since listen hands out 32-bit ids, so they
  // are skipped but still answered with null.
  if (id <= UINT32_MAX) events_->unlisten(event->get<std::string>(), static_cast<std::uint32_t>(id));
  reply.resolve("null");
}

}  // namespace lumirel::shell
