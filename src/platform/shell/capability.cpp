/*
 * Checks plug-in calls against allow and deny tables, keyed by full command name and matched by
 * glob patterns over the window label. URLs are checked against allow and deny glob lists. In both
 * checks a deny match outweighs an allow match.
 */
#include "platform/shell/capability.h"

#include <algorithm>

#include "platform/shell/glob_pattern.h"

namespace lumirel::shell {
namespace {

bool entry_matches(const GrantEntry& entry, const CallOrigin& origin) {
  // An entry limited to local pages never matches a foreign page. Otherwise any one window pattern
  // matching the label is enough, and an entry without patterns matches nothing.
  if (entry.local_pages_only && !origin.local_page) return false;
  return std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                     [&](const std::string& p) { return glob_match(p, origin.window_label); });
}

bool grants(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view name,
            const CallOrigin& origin) {
  auto it = table.find(std::string(name));
  // A name that is absent from the table is granted nothing.
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const GrantEntry& e) { return entry_matches(e, origin); });
}

}  // namespace

Result<void> check_plugin_call(const ResolvedCapability& grant, std::string_view name, const CallOrigin& origin) {
  // A matching denied entry refuses the call even when an allowed entry matches too. A name found
  // in neither table is refused.
  if (!grants(grant.denied, name, origin) && grants(grant.allowed, name, origin)) return ok();
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

Result<void> check_url_scope(const UrlScope& scope, std::string_view url) {
  auto matches = [&](const std::string& p) { return glob_match(p, url); };
  // An empty allow list refuses every URL.
  bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), matches);
  bool denied = std::any_of(scope.deny.begin(), scope.deny.end(), matches);
  if (allowed && !denied) return ok();
  return fail("Not allowed to open url " + std::string(url));
}

}  // namespace lumirel::shell
