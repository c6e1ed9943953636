/*
 * Assembles the shell's application context from fixed literals: the configuration with its one
 * main window, development address, icons and updater entry, then the product information and the
 * main window's permission grant. Each of these is checked before use. The page files passed in
 * are moved into the context, which is returned whole or not at all.
 */
#include "app_context/build_app_context.h"

#include <glib.h>

#include "app_context/app_identity.h"
#include "app_context/main_window_capability.h"
#include "app_context/updater_settings.h"
#include "app_context/window_icon.h"

namespace lumirel {
namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Uses GLib's URI check. The error text, when GLib gives one, is copied before the error is freed.
Result<void> check_url(std::string_view url) {
  GError* error = nullptr;
  if (g_uri_is_valid(std::string(url).c_str(), G_URI_FLAGS_NONE, &error)) return ok();
  std::string why = error ? error->message : "invalid";
  if (error) g_error_free(error);
  return fail("invalid development address " + std::string(url) + ": " + why);
}

// The one window opens at 480 × 720 and can shrink no smaller than 400 × 600.
shell::WindowSettings main_window() {
  shell::WindowSettings w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 480.0;
  w.height = 720.0;
  w.min_width = 400.0;
  w.min_height = 600.0;
  return w;
}

}  // namespace

Result<shell::ApplicationContext> build_app_context(shell::AssetTable assets, std::string_view version_text) {
  shell::ShellConfiguration config;
  config.product_name = std::string(kProductName);
  config.version = std::string(version_text);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  if (auto r = check_url(kDevUrl); !r) return fail(r.error());
  config.build.dev_url = std::string(kDevUrl);
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins.emplace("updater", build_updater_settings());

  // The version text must parse as a semantic version, so a malformed test-build version fails the
  // whole context.
  auto version = parse_semantic_version(version_text);
  if (!version) return fail(version.error());
  shell::ProductInfo product{std::string(kProductName), *version, std::string(kAuthors),
                             std::string(kProductName) + " \u2014 " + std::string(kTagline),
                             std::string(kPackageName)};

  shell::ResolvedCapability grant = main_window_capability();
  // Every window pattern of every grant entry is checked. An empty one fails, naming its command.
  for (const auto& [name, entries] : grant.allowed)
    for (const auto& entry : entries)
      for (const auto& pattern : entry.window_patterns)
        if (pattern.empty()) return fail("empty window pattern for " + name);

  shell::ApplicationContext context;
  context.configuration = std::move(config);
  context.assets = std::make_unique<shell::AssetTable>(std::move(assets));
  context.default_window_icon = shell::IconImage{kWindowIconRgba, kWindowIconSize, kWindowIconSize};
  context.product = std::move(product);
  context.capability = std::move(grant);
  return context;
}

// Adds nothing: the thread body builds the context directly.
Result<shell::ApplicationContext> run_context_thread(shell::AssetTable assets, std::string_view version) {
  return build_app_context(std::move(assets), version);
}

}  // namespace lumirel
