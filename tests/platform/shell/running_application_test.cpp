/*
 * Tests how RunningApplication::create turns an ApplicationBuilder and an ApplicationContext into
 * an application. Plugins are initialized during create, in the order they were given. The setup
 * hook waits for run_setup, runs only on the first call and may add plugins of its own. Each start
 * failure comes back as a text naming its cause. OrderPlugin appends to a shared log on initialize
 * so the order can be compared, and minimal_context gives one default window and an empty asset
 * table.
 */
#include "platform/shell/running_application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumirel::shell {
namespace {

class OrderPlugin : public Plugin {
 public:
  OrderPlugin(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string name() const override { return name_; }
  Result<void> initialize(const PluginSetup&) override {
    log_.push_back("init " + name_);
    return ok();
  }
  // Declines every call; only the initialize order matters here.
  bool handle(PluginCall) override { return false; }

 private:
  std::string name_;
  // A borrowed reference, so the log must outlive the plugin; each test declares it before the
  // builder.
  std::vector<std::string>& log_;
};

ApplicationContext minimal_context() {
  ApplicationContext context;
  context.configuration.windows.push_back(WindowSettings{});
  context.assets = std::make_unique<AssetTable>();
  return context;
}

struct AppState {};

TEST(RunningApplication, TakesThePluginsInOrderAndRunsTheSetupHookOnce) {
  std::vector<std::string> log;
  ApplicationBuilder builder;
  builder.plugin(std::make_unique<OrderPlugin>("opener", log))
      .plugin(std::make_unique<OrderPlugin>("dialog", log))
      .plugin(std::make_unique<OrderPlugin>("process", log))
      .setup([&log](Application& app) {
        log.push_back("setup");
        return app.add_plugin(std::make_unique<OrderPlugin>("updater", log));
      })
      .manage(std::make_shared<AppState>(), "orvanta_lumirel::AppState");
  auto app = RunningApplication::create(std::move(builder), minimal_context());
  ASSERT_TRUE(app.ok()) << app.error();
  // Create has initialized the three plugins, but the setup hook has not run yet.
  EXPECT_EQ(log, (std::vector<std::string>{"init opener", "init dialog", "init process"}));
  ASSERT_TRUE((*app)->run_setup().ok());
  // The second run_setup still succeeds, and the log below shows that the hook did not run again.
  ASSERT_TRUE((*app)->run_setup().ok());
  EXPECT_EQ(log, (std::vector<std::string>{"init opener", "init dialog", "init process", "setup", "init updater"}));
  // A plugin added from inside setup is initialized at once and can be found through the router by
  // its name.
  EXPECT_NE((*app)->router().plugin("updater"), nullptr);
}

TEST(RunningApplication, StartFailuresCarryTheirReason) {
  {
    ApplicationBuilder builder;
    // Managing a second state under the same type name is refused at create, not at manage.
    builder.manage(std::make_shared<AppState>(), "orvanta_lumirel::AppState")
        .manage(std::make_shared<AppState>(), "orvanta_lumirel::AppState");
    auto app = RunningApplication::create(std::move(builder), minimal_context());
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error(), "state for type 'orvanta_lumirel::AppState' is already being managed");
  }
  {
    std::vector<std::string> log;
    ApplicationBuilder builder;
    builder.plugin(std::make_unique<OrderPlugin>("opener", log)).plugin(std::make_unique<OrderPlugin>("opener", log));
    auto app = RunningApplication::create(std::move(builder), minimal_context());
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error(), "plugin opener is already registered");
  }
  {
    ApplicationBuilder builder;
    // A failing setup hook does not stop create; its text comes back unchanged from run_setup.
    builder.setup([](Application&) -> Result<void> { return fail("updater settings: no \"updater\" entry"); });
    auto app = RunningApplication::create(std::move(builder), minimal_context());
    ASSERT_TRUE(app.ok());
    auto setup = (*app)->run_setup();
    ASSERT_FALSE(setup.ok());
    EXPECT_EQ(setup.error(), "updater settings: no \"updater\" entry");
  }
  {
    // Only the window is left out, so the error can name just that cause.
    ApplicationContext no_window;
    no_window.assets = std::make_unique<AssetTable>();
    auto app = RunningApplication::create(ApplicationBuilder{}, std::move(no_window));
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(app.error(), "the application context has no window");
  }
}

}  // namespace
}  // namespace lumirel::shell
