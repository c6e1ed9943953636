/*
 * Decides what the window may load: the application's own documents, about:blank and one optional
 * extra origin are allowed. User-clicked links go to the opener, and everything else is refused.
 */
#include "platform/shell/page_origin.h"

namespace lumirel::shell {
namespace {

bool is_document_of(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace

std::string app_url(std::string_view page) {
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

bool is_app_url(std::string_view url) { return is_document_of(url, kAppOrigin); }

NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view extra_origin) {
  if (is_app_url(request.url) || request.url == "about:blank") return NavigationVerdict::allow;
  if (is_document_of(request.url, extra_origin)) return NavigationVerdict::allow;
  if (request.link_click && request.user_gesture) return NavigationVerdict::hand_to_opener;
  return NavigationVerdict::refuse;
}

}  // namespace lumirel::shell
