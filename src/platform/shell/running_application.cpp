/*
 * Builds the running application from a consumed builder: create checks the builder's recorded
 * failure and the context, constructs the members, and hands the router the AppPlugin first and
 * then the builder's plug-ins. run_setup runs the setup hook at most once, and page_lost defers to
 * the program's hook when it set one.
 */
#include "platform/shell/running_application.h"

#include "platform/shell/plugins/app_plugin.h"

namespace lumirel::shell {

RunningApplication::RunningApplication(ApplicationBuilder&& builder, ApplicationContext context, WindowHost* host)
    : context_(std::move(context)),
      options_(std::move(builder.options_)),
      events_(builder.events_),
      setup_(std::move(builder.setup_)),
      page_lost_(std::move(builder.page_lost_)),
      router_(std::make_unique<CallRouter>(std::move(builder.handler_), builder.state_, context_.capability,
                                           context_.configuration, events_, host)),
      application_(std::make_unique<Application>(*router_, context_.configuration)) {}

Result<std::unique_ptr<RunningApplication>> RunningApplication::create(ApplicationBuilder&& builder,
                                                                       ApplicationContext context, WindowHost* host) {
  if (!builder.failure_.empty()) return fail(builder.failure_);
  if (context.configuration.windows.empty()) return fail("the application context has no window");
  if (!context.assets) return fail("the application context has no page files");
  // The shell's core plug-ins come first, then the program's in the order it added them.
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<AppPlugin>());
  for (auto& plugin : builder.plugins_) plugins.push_back(std::move(plugin));
  // The plug-ins were moved out above because the constructor takes the rest of the builder; new
  // is used since make_unique cannot reach the private constructor.
  std::unique_ptr<RunningApplication> app(new RunningApplication(std::move(builder), std::move(context), host));
  for (auto& plugin : plugins)
    if (auto r = app->router_->add_plugin(std::move(plugin)); !r) return fail(r.error());
  return app;
}

Result<void> RunningApplication::run_setup() {
  if (!setup_) return ok();
  // Moving the hook out leaves setup_ empty, so a second call returns ok without running it.
  auto hook = std::move(setup_);  // runs once
  return hook(*application_);
}

void RunningApplication::page_lost(std::function<void()> stopped) {
  if (page_lost_) {
    page_lost_(std::move(stopped));
  } else {
    stopped();
  }
}

}  // namespace lumirel::shell
