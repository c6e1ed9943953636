#pragma once
// Assembles the application before it runs: plug-ins in order, the setup hook, the
// managed state and the command handler; then runs it with the application context.

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/application.h"
#include "platform/shell/application_context.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/invocation.h"
#include "platform/shell/managed_state.h"
#include "platform/shell/plugin.h"

namespace lumirel::shell {

// How a run may depart from the released program; a release build leaves these off.
struct RunOptions {
  // WebDriver may drive the window (WebKit's automation).
  bool allow_automation = false;
  // One further origin ("http://127.0.0.1:8123") the window may show, so a test can
  // prove that such a page's calls are refused. Empty: none.
  std::string test_foreign_origin;
};

class ApplicationBuilder {
 public:
  ApplicationBuilder();

  ApplicationBuilder& plugin(std::unique_ptr<Plugin> plugin);
  ApplicationBuilder& setup(SetupHook hook);
  // Registers one value per type; a second value of a type makes the run fail with a
  // text naming the type.
  template <class T>
  ApplicationBuilder& manage(std::shared_ptr<T> value, std::string type_name) {
    if (auto r = state_->manage(std::move(value), std::move(type_name)); !r && failure_.empty()) failure_ = r.error();
    return *this;
  }
  ApplicationBuilder& invoke_handler(CommandHandler handler);
  ApplicationBuilder& on_page_lost(PageLostHook hook);
  ApplicationBuilder& options(RunOptions options);

  // Where the program's events to the page go; usable before the run (events emitted
  // before the window exists are refused).
  std::shared_ptr<EventHub> events() const { return events_; }

  // Opens the window of the context, serves its page and runs the event loop on the
  // calling (main) thread. Returns only when the application cannot start, with the
  // reason; once the window has been closed it flushes the standard streams and ends
  // the process at once with status 0, so no static destructor meets a thread still
  // playing.
  Result<void> run(ApplicationContext context) &&;

 private:
  friend class RunningApplication;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
  CommandHandler handler_;
  PageLostHook page_lost_;
  RunOptions options_;
  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  std::string failure_;
};

}  // namespace lumirel::shell
