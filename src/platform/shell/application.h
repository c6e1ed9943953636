#pragma once
// The running application as the setup hook and the program see it: plug-ins can be
// added, the configuration read and events sent to the page.

#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/shell/call_router.h"
#include "platform/shell/plugin.h"
#include "platform/shell/shell_configuration.h"

namespace lumirel::shell {

class Application {
 public:
  Application(CallRouter& router, const ShellConfiguration& configuration)
      : router_(router), configuration_(configuration) {}

  // Adds a plug-in to the running application (UI thread); it is initialized at once.
  Result<void> add_plugin(std::unique_ptr<Plugin> plugin) { return router_.add_plugin(std::move(plugin)); }
  const ShellConfiguration& configuration() const { return configuration_; }
  std::shared_ptr<EventSink> events() const { return router_.events(); }

 private:
  CallRouter& router_;
  const ShellConfiguration& configuration_;
};

// Runs once on the UI thread, right after the window exists and before the event loop
// handles anything; a failure ends the start.
using SetupHook = std::function<Result<void>(Application&)>;

// The page's web process has ended unasked (a crash): the window reloads the page after
// a pause, or has given up on it and shows a text in its place for good. The hook runs
// on the UI thread, once per such end, as it is noticed; must not block. It ends what
// the dead page started and calls `stopped` once that has ended (from any thread,
// exactly once): the window reloads the page only after that, and after its pause.
using PageLostHook = std::function<void(std::function<void()> stopped)>;

}  // namespace lumirel::shell
