#pragma once
// Where one call of the page goes. The origin comes first: a call from any page but the
// application's own is refused. A name without the "plugin:" prefix goes to the
// program's command handler (unknown names are rejected with the not-found text); a
// plug-in name is checked against the permission grant, then answered by the shell's
// own event commands or by the plug-in. Granted commands that no plug-in implements are
// rejected as not supported. No GTK here: the window hands calls in, tests do the same.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/capability.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/invocation.h"
#include "platform/shell/managed_state.h"
#include "platform/shell/plugin.h"
#include "platform/shell/shell_configuration.h"

namespace lumirel::shell {

// Failure texts of the shell's own.
std::string not_found_text(std::string_view command);       // "Command {name} not found"
std::string not_supported_text(std::string_view command);   // "Command {name} is not supported"
std::string unanswered_text(std::string_view command);      // the call ended without an answer
inline constexpr std::string_view kForeignPageText = "Call refused: the page is not the application's own";

class CallRouter {
 public:
  // `host` (may be null) is handed to every plug-in as it is added.
  CallRouter(CommandHandler handler, std::shared_ptr<ManagedState> state, const ResolvedCapability& grant,
             const ShellConfiguration& configuration, std::shared_ptr<EventHub> events, WindowHost* host = nullptr);

  // Takes a plug-in over and initializes it; plug-ins keep the order in which they were
  // added. Fails on a second plug-in of one name or when its initialization fails.
  // UI thread.
  Result<void> add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(std::string_view name) const;

  // One call of the page, on the UI thread. `sink` receives exactly one answer, now or
  // later (from any thread).
  void route(std::string command, std::string args_json, const CallOrigin& origin, std::shared_ptr<ReplySink> sink);

  const std::shared_ptr<EventHub>& events() const { return events_; }

  // Shuts every plug-in down (Plugin::shut_down), in the order they were added. UI thread.
  void shut_down_plugins();

 private:
  void route_plugin(const std::string& name, std::string args_json, Reply reply);
  void route_event(const std::string& name, std::string_view command, const std::string& args_json,
                   const Reply& reply);

  CommandHandler handler_;
  std::shared_ptr<ManagedState> state_;
  const ResolvedCapability& grant_;
  const ShellConfiguration& configuration_;
  std::shared_ptr<EventHub> events_;
  WindowHost* host_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace lumirel::shell
