#pragma once
// The response head as the HTTP library hands it over, one line at a time (each with
// its line break): a status line starts a head (replacing an interim 1xx one), header
// lines add to it, and the blank line ends a head of a final status. Lines come from
// the server as they are, so nothing here trusts their shape.

#include <string_view>

#include "platform/net/http_head.h"

namespace lumirel {

// Adds one line to `head`; true when it was the blank line that ends a final head.
bool parse_response_head_line(std::string_view line, HttpsResponseHead& head);

// `s` without the blanks and tabs before it and the blanks, tabs and line breaks after it.
std::string_view trim_line(std::string_view s) noexcept;

}  // namespace lumirel
