#pragma once
// What the application's URI scheme answers for one request path: the page file from
// the asset table with its content type, or 404.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_table.h"

namespace lumirel::shell {

// The policy of every answer of the scheme: scripts only from the page's own files (no
// inline script, no inline event handler, no eval), no plug-in objects, no frames, no
// <base> that would move the page's relative addresses. Styles, images, fonts and the
// web-font service's stylesheet stay open: the page's rows carry inline styles.
inline constexpr std::string_view kContentSecurityPolicy =
    "script-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'";

struct AssetResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string content_type = "text/plain";
  std::vector<std::uint8_t> body;
};

// The key a request path asks for: "/" and "" mean the page document "/index.html";
// any other path is the key itself (no fallback: an unknown key is a 404).
std::string asset_key_for_path(std::string_view request_path);

// The content type by file extension. Scripts are "text/javascript": WebKit refuses to
// run a module script served as anything else.
std::string content_type_for_key(std::string_view key);

// The whole answer for one request path. Any thread.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace lumirel::shell
