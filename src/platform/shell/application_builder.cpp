/*
 * Setters that store each part of the application for the run. Each returns the builder so that
 * calls chain, and plug-ins keep the order in which they were given.
 */
#include "platform/shell/application_builder.h"

namespace lumirel::shell {

ApplicationBuilder::ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A second call replaces the hook instead of adding to it; the handler, the page-lost hook and the
// options behave the same way.
ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::on_page_lost(PageLostHook hook) {
  page_lost_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::options(RunOptions options) {
  options_ = std::move(options);
  return *this;
}

}  // namespace lumirel::shell
