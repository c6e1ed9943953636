#pragma once
// A plug-in of the shell: a named group of commands that the page calls as
// "plugin:{name}|{command}" once the permission grant allowed the call.

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/shell/capability.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/invocation.h"
#include "platform/shell/shell_configuration.h"
#include "platform/shell/window_host.h"

namespace lumirel::shell {

// What a plug-in reads when the running application takes it over.
struct PluginSetup {
  const ShellConfiguration& configuration;
  const UrlScope& scope;  // the grant's plug-in-wide scope of this plug-in (empty when none)
  WindowHost* host = nullptr;  // the window's dialogs; null where no window runs (tests)
  // Channel messages to the page (a download's progress); null in tests without one.
  std::shared_ptr<EventHub> events = nullptr;
};

struct PluginCall {
  std::string command;    // the part after "|"
  std::string args_json;  // the argument object's JSON text as the page sent it
  Reply reply;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The name in "plugin:{name}|…" ("opener"). Fixed for the plug-in's life.
  virtual std::string name() const = 0;
  // Once, on the UI thread, when the running application takes the plug-in over; it
  // reads its settings from the configuration and its scope. A failure ends the start.
  virtual Result<void> initialize(const PluginSetup& /*setup*/) { return ok(); }
  // On the UI thread, one call at a time. False when the plug-in has no such command:
  // the shell then rejects the call as not supported. A command that waits answers
  // later, from any thread.
  virtual bool handle(PluginCall call) = 0;
  // Once, on the UI thread, after the window has closed and before the process ends or
  // restarts: ends what the plug-in still runs, promptly (a download, say).
  virtual void shut_down() {}
};

}  // namespace lumirel::shell
