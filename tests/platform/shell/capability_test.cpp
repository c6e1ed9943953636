/*
 * Tests glob_match, where '*' matches any run of text (empty too), every other character matches
 * only itself, and the whole text must match. It also tests check_plugin_call, which admits a call
 * only when an allow entry matches the command name, window glob and page kind and no deny entry
 * matches. Finally it tests check_url_scope, which needs a matching allow pattern and no matching
 * deny pattern.
 */
#include "platform/shell/capability.h"

#include <gtest/gtest.h>

#include "platform/shell/glob_pattern.h"

namespace lumirel::shell {
namespace {

TEST(GlobPattern, StarMatchesAnyTextEverythingElseItself) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"https://*", "https://example.org/a?b#c", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.org", false},
      {"https://*", " https://example.org", false},
      {"*.example.org", "a.b.example.org", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b*c", "abcabc", true},
      {"*", "", true},
      {"**", "anything/at all", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    // "abcabc" matches "a*b*c" because a star can run past an earlier 'b' or 'c'; "" against ""
    // matches, but "" against "x" does not.
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

// Forty stars followed by 'b' against 20000 'a's: a matcher that tries every split for every star
// would try a number of splits that grows with each star, so this test finishing shows glob_match
// avoids that.
TEST(GlobPattern, LongNearMissesStayFast) {
  // A pattern of many stars against a text that almost matches must not back-track
  // exponentially.
  std::string pattern(40, '*');
  pattern += "b";
  std::string text(20000, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
}

// Window "ma*" is a glob, event|emit is both allowed and denied, and the false flag on app|name
// opens it to remote pages.
ResolvedCapability sample_grant() {
  ResolvedCapability grant;
  grant.allowed["plugin:dialog|open"] = {GrantEntry{true, {"main"}}};
  grant.allowed["plugin:window|title"] = {GrantEntry{true, {"ma*"}}};
  grant.allowed["plugin:event|emit"] = {GrantEntry{true, {"main"}}};
  grant.allowed["plugin:app|name"] = {GrantEntry{false, {"main"}}};
  grant.denied["plugin:event|emit"] = {GrantEntry{true, {"main"}}};
  return grant;
}

TEST(CheckPluginCall, AllowsOnlyGrantedCommandsForTheGrantedWindowAndPages) {
  ResolvedCapability grant = sample_grant();
  struct Case {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|open", "other", true, false},    // another window
      {"plugin:dialog|open", "main", false, false},    // a page not served by the application
      {"plugin:dialog|save", "main", true, false},     // not granted
      {"plugin:Dialog|open", "main", true, false},     // names are exact
      {"plugin:dialog|open ", "main", true, false},
      {"plugin:window|title", "mainly", true, true},   // window patterns are globs
      {"plugin:event|emit", "main", true, false},      // a deny entry wins
      {"plugin:app|name", "main", false, true},        // an entry open to remote pages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.window);
    // Every refusal, whatever its cause, gives the same text naming the command.
    auto r = check_plugin_call(grant, c.name, CallOrigin{c.window, c.local});
    EXPECT_EQ(r.ok(), c.allowed);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(CheckUrlScope, NeedsAnAllowAndNoDenyPattern) {
  UrlScope scope{{"https://*", "mailto:*"}, {"https://blocked.example/*"}};
  EXPECT_TRUE(check_url_scope(scope, "https://example.org/").ok());
  EXPECT_TRUE(check_url_scope(scope, "mailto:a@b.c").ok());
  auto denied = check_url_scope(scope, "https://blocked.example/x");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Not allowed to open url https://blocked.example/x");
  // An empty scope has no allow pattern, so every URL is refused.
  EXPECT_FALSE(check_url_scope(UrlScope{}, "https://example.org/").ok());
}

}  // namespace
}  // namespace lumirel::shell
