#pragma once
// A resolved permission grant as the shell checks it: which plug-in commands a page may
// call (by full name, "plugin:dialog|open"), from which windows and pages, and the
// plug-in-wide scopes the commands read (the link opener's URL records). The program's
// own commands are not in it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumirel::shell {

struct GrantEntry {
  bool local_pages_only = true;              // only pages the application serves itself
  std::vector<std::string> window_patterns;  // glob patterns over the window label
};

struct UrlScope {
  std::vector<std::string> allow;  // glob patterns over the whole URL
  std::vector<std::string> deny;
};

struct ResolvedCapability {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::string, UrlScope> plugin_scopes;  // by plug-in name ("opener")
  bool own_commands_gated = false;
};

// Who calls: the label of the calling window and whether its page is the application's own.
struct CallOrigin {
  std::string_view window_label;
  bool local_page = false;
};

// Checks one call of a name beginning with "plugin:". Refused: "Command {name} not
// allowed by ACL".
Result<void> check_plugin_call(const ResolvedCapability& grant, std::string_view name, const CallOrigin& origin);

// The opener's check of a URL against its scope: allowed when an allow pattern matches
// and no deny pattern does. Refused: "Not allowed to open url {url}".
Result<void> check_url_scope(const UrlScope& scope, std::string_view url);

}  // namespace lumirel::shell
