// The HTTPS response head, fed line by line as the library hands it over.
#include "fuzz_targets.h"
#include "platform/net/response_head.h"

namespace lumirel::fuzz {

int response_head(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  HttpsResponseHead head;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    const bool complete = parse_response_head_line(rest.substr(0, length), head);
    LUMIREL_FUZZ_CHECK(head.status >= 0 && head.status <= 999);
    if (complete) LUMIREL_FUZZ_CHECK(head.status >= 200);
    rest.remove_prefix(length);
  }
  (void)head.header("content-type");
  return 0;
}

}  // namespace lumirel::fuzz
