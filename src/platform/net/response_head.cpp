/*
 * Builds an HttpsResponseHead from the head's lines, one at a time. A status line resets the head.
 * A header line adds its trimmed name and value. A blank line ends the head only once the status
 * is final.
 */
#include "platform/net/response_head.h"

#include <cctype>
#include <string>

namespace lumirel {

std::string_view trim_line(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool parse_response_head_line(std::string_view line, HttpsResponseHead& head) {
  if (line.starts_with("HTTP/")) {
    // A new status line: an earlier 1xx head is replaced.
    head = HttpsResponseHead{};
    std::string_view rest = line.substr(line.find(' ') == line.npos ? line.size() : line.find(' ') + 1);
    rest = trim_line(rest);
    int status = 0;
    std::size_t i = 0;
    // At most three leading digits form the status: "HTTP/1.1 204 No Content" gives 204 with
    // reason "No Content", and a line with no digits leaves 0.
    while (i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      status = status * 10 + (rest[i] - '0');
      ++i;
    }
    head.status = status;
    head.reason = std::string(trim_line(rest.substr(i)));
  } else if (trim_line(line).empty()) {
    // A 1xx head returns false here, so the next status line starts over.
    return head.status >= 200;
  } else if (auto colon = line.find(':'); colon != line.npos) {
    head.headers.push_back(
        {std::string(trim_line(line.substr(0, colon))), std::string(trim_line(line.substr(colon + 1)))});
  }
  return false;
}

}  // namespace lumirel
