#pragma once
// The head of an HTTP response: its status, reason and header lines. The response-head
// parser fills it and the HTTPS client hands it over; neither needs the other for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumirel {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpsResponseHead {
  int status = 0;
  std::string reason;  // as the server sent it; empty over HTTP/2
  std::vector<HttpHeader> headers;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace lumirel
