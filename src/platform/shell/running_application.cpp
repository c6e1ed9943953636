#include "platform/shell/running_application.h"

namespace lumirel::shell {

RunningApplication::RunningApplication(ApplicationBuilder&& builder, ApplicationContext context, WindowHost* host)
    : context_(std::move(context)),
      options_(std::move(builder.options_)),
      events_(builder.events_),
      setup_(std::move(builder.setup_)),
      router_(std::make_unique<CallRouter>(std::move(builder.handler_), builder.state_, context_.capability,
                                           context_.configuration, events_, host)),
      application_(std::make_unique<Application>(*router_, context_.configuration)) {}

Result<std::unique_ptr<RunningApplication>> RunningApplication::create(ApplicationBuilder&& builder,
                                                                       ApplicationContext context, WindowHost* host) {
  if (!builder.failure_.empty()) return fail(builder.failure_);
  if (context.configuration.windows.empty()) return fail("the application context has no window");
  if (!context.assets) return fail("the application context has no page files");
  auto plugins = std::move(builder.plugins_);
  std::unique_ptr<RunningApplication> app(new RunningApplication(std::move(builder), std::move(context), host));
  for (auto& plugin : plugins)
    if (auto r = app->router_->add_plugin(std::move(plugin)); !r) return fail(r.error());
  return app;
}

Result<void> RunningApplication::run_setup() {
  if (!setup_) return ok();
  auto hook = std::move(setup_);  // runs once
  return hook(*application_);
}

}  // namespace lumirel::shell
