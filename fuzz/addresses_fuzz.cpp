// The radio address and the URL checks. The input is an address, a line break, then a
// URL. Whatever passes a check must be what the network libraries see: no control
// character (a NUL ends their C strings) and, for a track, the radio server's origin.
#include "fuzz_targets.h"
#include "ondemand/ondemand_download.h"
#include "platform/net/https_client.h"
#include "platform/net/url_text.h"
#include "platform/net/websocket_client.h"

namespace lumirel::fuzz {

int addresses(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view address = input.substr(0, cut);
  const std::string_view url = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  Result<HttpsUrl> origin = parse_radio_address(address);
  if (origin.ok()) LUMIREL_FUZZ_CHECK(!has_control_character(address) && !origin->host.empty());
  Result<HttpsUrl> parsed = parse_https_url(url);
  if (parsed.ok()) LUMIREL_FUZZ_CHECK(!has_control_character(url));
  Result<WebSocketUrl> socket = parse_websocket_url(url);
  if (socket.ok()) LUMIREL_FUZZ_CHECK(!has_control_character(url) && !socket->host.empty());
  if (check_track_url(url, address).ok()) {
    LUMIREL_FUZZ_CHECK(origin.ok() && parsed.ok());
    LUMIREL_FUZZ_CHECK(same_origin(*parsed, *origin));
  }
  return 0;
}

}  // namespace lumirel::fuzz
