#pragma once
// One message of the page's bridge, {cmd, args, key}: the command name, the argument
// object as JSON text (the page sends it as a string so the program reads exactly what
// was written) and the bridge's key, which only the top frame of the page's own
// documents is handed.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel::shell {

struct BridgeMessage {
  std::string command;
  std::string args_json;  // "{}" when the page sent none
  std::string key;        // empty when the message carried none (or no text)
};

// `message_json`: the posted value as JSON. `cmd` must be a non-empty string; `args` a
// string (the JSON text), an object (taken as its JSON text) or absent.
Result<BridgeMessage> parse_bridge_message(std::string_view message_json);

// Whether a message's `key` is the bridge's `expected` key (never empty). The bytes are
// compared in constant time, so that how long a refusal takes tells a guessing page
// nothing about how much of its key was right.
bool bridge_key_matches(std::string_view key, std::string_view expected) noexcept;

}  // namespace lumirel::shell
