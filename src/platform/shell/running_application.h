#pragma once
// The toolkit-free half of a run: the context taken over, the call router with the
// builder's plug-ins in their order, the managed state and the setup hook. The window
// code creates it, builds the window, runs the setup hook and then hands every page
// call to `router()`.

#include <memory>

#include "common/result.h"
#include "platform/shell/application.h"
#include "platform/shell/application_builder.h"
#include "platform/shell/application_context.h"
#include "platform/shell/call_router.h"

namespace lumirel::shell {

class RunningApplication {
 public:
  // Fails with the builder's recorded failure (a second managed value of one type), an
  // empty context (no window, no page files) or a plug-in that cannot be initialized.
  // `host`, the window's dialogs for the plug-ins, must outlive the application (null in
  // tests without a window).
  static Result<std::unique_ptr<RunningApplication>> create(ApplicationBuilder&& builder, ApplicationContext context,
                                                            WindowHost* host = nullptr);

  RunningApplication(const RunningApplication&) = delete;
  RunningApplication& operator=(const RunningApplication&) = delete;

  // Once, on the UI thread, after the window exists.
  Result<void> run_setup();

  // UI thread: the page's web process ended unasked. Runs the program's hook, or, when it
  // set none, calls `stopped` at once.
  void page_lost(std::function<void()> stopped);

  const ApplicationContext& context() const { return context_; }
  const WindowSettings& window() const { return context_.configuration.windows.front(); }
  CallRouter& router() { return *router_; }
  Application& application() { return *application_; }
  const RunOptions& options() const { return options_; }
  const std::shared_ptr<EventHub>& events() const { return events_; }

 private:
  RunningApplication(ApplicationBuilder&& builder, ApplicationContext context, WindowHost* host);

  // Declared in dependency order: the router reads the context's grant and configuration.
  ApplicationContext context_;
  RunOptions options_;
  std::shared_ptr<EventHub> events_;
  SetupHook setup_;
  PageLostHook page_lost_;
  std::unique_ptr<CallRouter> router_;
  std::unique_ptr<Application> application_;
};

}  // namespace lumirel::shell
