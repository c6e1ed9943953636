#pragma once
// The standard reason phrases of HTTP status codes, for texts that name a status
// ("401 Unauthorized") whatever phrase the server itself sent.

#include <string>
#include <string_view>

namespace lumirel {

// The registered reason phrase of `status` ("Not Found"), or empty when it has none.
std::string_view standard_reason_phrase(int status) noexcept;

// "404 Not Found"; "299 <unknown status code>" for a code without a phrase.
std::string describe_http_status(int status);

}  // namespace lumirel
