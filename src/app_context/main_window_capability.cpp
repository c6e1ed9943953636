/*
 * Builds the main window's permission grant from one fixed table of plug-in names and their
 * commands. The table is flattened into full command names and sorted, and each name gets the same
 * single entry naming the main window label. The opener plug-in also gets its URL patterns as a
 * scope, with no denied patterns.
 */
#include "app_context/main_window_capability.h"

#include <algorithm>
#include <string_view>

#include "app_context/app_identity.h"

namespace lumirel {
namespace {

// The default sets of the shell's core groups, of the dialog, opener and updater
// plug-ins, and the one restart permission of the process plug-in (not its exit).
struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// One row per plug-in, listing the commands the page may call. A command added here is granted to
// the main window.
const std::vector<PluginGrant> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    // Queries only (and the maximize toggle): nothing that changes the window.
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
      "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
      "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "scale_factor", "theme", "title"}},
};

}  // namespace

// Joins plug-in and command as "plugin:<plugin>|<command>", so {"dialog", "open"} gives
// "plugin:dialog|open", then sorts the whole list as strings.
std::vector<std::string> main_window_granted_commands() {
  std::vector<std::string> names;
  for (const PluginGrant& grant : kGranted)
    for (std::string_view command : grant.commands)
      names.push_back("plugin:" + std::string(grant.plugin) + "|" + std::string(command));
  std::sort(names.begin(), names.end());
  return names;
}

// Only mail, phone and web links may be opened.
std::vector<std::string> opener_url_patterns() { return {"mailto:*", "tel:*", "http://*", "https://*"}; }

shell::ResolvedCapability main_window_capability() {
  shell::ResolvedCapability grant;
  // One entry shared by every command, naming only the window label "main".
  const shell::GrantEntry entry{true, {std::string(kMainWindowLabel)}};
  for (std::string& name : main_window_granted_commands()) grant.allowed.emplace(std::move(name), std::vector{entry});
  // The opener's scope: the patterns above are allowed and none are denied.
  grant.plugin_scopes.emplace("opener", shell::UrlScope{opener_url_patterns(), {}});
  // The program's own commands are left outside this grant.
  grant.own_commands_gated = false;
  return grant;
}

}  // namespace lumirel
