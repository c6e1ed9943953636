#pragma once
// The shell's fixed description of the program: identity, the one window, security,
// build and bundle settings, and the plug-in section. All of it is constant for a build.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumirel::shell {

struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";  // a key of the asset table without its leading "/"
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool center = false;  // the system places the window
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool devtools = false;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: the shell adds no policy
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol = false;  // direct access of the page to local files
  std::map<std::string, std::string> extra_headers;
};

struct BuildSettings {
  std::string dev_url;        // the development server's page (never used by a release build)
  std::string frontend_dist;  // the page's build output, relative to the configuration
};

struct BundleSettings {
  std::vector<std::string> icons;  // in order
};

struct ShellConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; keys the website-data directory
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  bool tray_icon = false;
  bool global_api = false;  // no global API object in the page
  // Settings per plug-in, by plug-in name, each kept as its JSON object (keys in order).
  std::map<std::string, nlohmann::ordered_json> plugins;
};

}  // namespace lumirel::shell
