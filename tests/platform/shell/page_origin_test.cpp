#include "platform/shell/page_origin.h"

#include <gtest/gtest.h>

namespace lumirel::shell {
namespace {

// Each rejected look-alike changes one part of the authority: a longer host, a port, user info, an
// upper-case scheme, another scheme. Together they demand a whole, case-sensitive match, not a
// prefix match.
TEST(PageOrigin, OnlyDocumentsOfTheApplicationsOwnOriginAreOurs) {
  struct Case {
    const char* url;
    bool ours;
  } cases[] = {
      {"lumirel://localhost/index.html", true},
      {"lumirel://localhost/", true},
      {"lumirel://localhost", true},
      {"lumirel://localhost/assets/index-x.js?v=1#top", true},
      {"lumirel://localhost.evil.example/index.html", false},
      {"lumirel://localhost:8080/index.html", false},
      {"lumirel://user@localhost/index.html", false},
      {"lumirel://localhostx/", false},
      {"lumirel://other/index.html", false},
      {"LUMIREL://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://lumirel.localhost/", false},
      {"about:blank", false},
      {"data:text/html,<p>lumirel://localhost/</p>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_app_url(c.url), c.ours);
  }
  // app_url puts a relative path onto the one accepted origin, so what it builds passes
  // is_app_url.
  EXPECT_EQ(app_url("index.html"), "lumirel://localhost/index.html");
}

TEST(PageOrigin, NavigationStaysOnOurDocumentsAndClickedLinksGoToTheOpener) {
  using V = NavigationVerdict;
  // The request's two flags decide the foreign cases: hand_to_opener comes only when both are
  // true, and either flag alone gives refuse.
  struct Case {
    const char* name;
    NavigationRequest request;
    // Empty adds no origin. A non-empty text is one more allowed origin, matched whole, so port
    // 81234 does not pass for 8123.
    const char* extra_origin;
    V verdict;
  } cases[] = {
      {"own page", {"lumirel://localhost/index.html", false, false}, "", V::allow},
      {"own page by a click", {"lumirel://localhost/index.html", true, true}, "", V::allow},
      {"empty document", {"about:blank", false, false}, "", V::allow},
      {"script sends the view away", {"https://example.org/", false, false}, "", V::refuse},
      {"script with a user gesture", {"https://example.org/", false, true}, "", V::refuse},
      {"clicked link", {"https://example.org/", true, true}, "", V::hand_to_opener},
      {"link clicked by script", {"https://example.org/", true, false}, "", V::refuse},
      {"clicked file link", {"file:///etc/passwd", true, true}, "", V::hand_to_opener},  // the scope refuses it
      {"data document", {"data:text/html,hi", false, false}, "", V::refuse},
      {"javascript url", {"javascript:alert(1)", false, false}, "", V::refuse},
      {"look-alike origin", {"lumirel://localhost.evil/", false, false}, "", V::refuse},
      {"test origin", {"http://127.0.0.1:8123/page", false, false}, "http://127.0.0.1:8123", V::allow},
      {"test origin prefix trick", {"http://127.0.0.1:81234/", false, false}, "http://127.0.0.1:8123", V::refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_navigation(c.request, c.extra_origin), c.verdict);
  }
}

}  // namespace
}  // namespace lumirel::shell
