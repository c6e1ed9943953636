#pragma once
// The application's own origin and what the window may show. The page is served under
// "lumirel://localhost"; every call of the bridge must come from a document of that
// origin, and the window never navigates anywhere else.

#include <string>
#include <string_view>

namespace lumirel::shell {

inline constexpr std::string_view kAppScheme = "lumirel";
inline constexpr std::string_view kAppOrigin = "lumirel://localhost";

// The address of a page file: kAppOrigin + "/" + page ("index.html").
std::string app_url(std::string_view page);

// True when `url` is a document of the application's own origin: exactly the scheme
// and host above followed by "/" (or nothing), no user info, no port. Case matters:
// WebKit hands URLs over normalised, so anything else is not ours.
bool is_app_url(std::string_view url);

// What the shell does with a navigation of the view (main frame or sub-frame).
enum class NavigationVerdict {
  allow,          // a document of the application's origin (or the empty document)
  refuse,         // anything else
  hand_to_opener  // refused here, and offered to the link opener, whose scope decides
};

struct NavigationRequest {
  std::string_view url;
  bool link_click = false;    // the listener clicked a link (or a new window was asked by one)
  bool user_gesture = false;  // the request comes from a user's action
};

// `extra_origin`: one further origin that tests let the view show (never set in a
// release build); empty for none.
NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view extra_origin = {});

}  // namespace lumirel::shell
