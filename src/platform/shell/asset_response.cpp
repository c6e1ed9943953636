/*
 * Maps a request path to an asset key, picks the content type from the key's extension and builds
 * the answer from the table's bytes. A missing file or one whose stream does not decompress keeps
 * every default of AssetResponse, which is a 404.
 */
#include "platform/shell/asset_response.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace lumirel::shell {
namespace {

// The list is searched in order against the lowered extension. Any extension that is not listed
// falls back to application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::string asset_key_for_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  return std::string(request_path);
}

std::string content_type_for_key(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension; a key
  // without any dot is treated the same way.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(key.substr(dot));
  // Example: "/img/Logo.PNG" gives ".png" and then "image/png". Passing the byte as unsigned char
  // keeps tolower defined for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [suffix, type] : kContentTypes)
    if (ext == suffix) return std::string(type);
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string key = asset_key_for_path(request_path);
  auto bytes = table.get(key);
  // An unknown key and an undecodable stream both end here as the default 404 with "text/plain"
  // and an empty body.
  if (!bytes) return AssetResponse{};
  return AssetResponse{200, "OK", content_type_for_key(key), std::move(*bytes)};
}

}  // namespace lumirel::shell
