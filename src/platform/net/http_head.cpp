/*
 * Finds a header by comparing each name byte by byte after std::tolower; names of different
 * lengths never match, and the first match wins.
 */
#include "platform/net/http_head.h"

#include <algorithm>
#include <cctype>

namespace lumirel {

std::optional<std::string> HttpsResponseHead::header(std::string_view name) const {
  const auto same_letters = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(), same_letters)) {
      return h.value;
    }
  }
  return std::nullopt;
}

}  // namespace lumirel
