/*
 * Reads a posted bridge message into its command, argument text and key, and compares keys with
 * libsodium's constant-time comparison.
 */
#include "platform/shell/bridge_message.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace lumirel::shell {

Result<BridgeMessage> parse_bridge_message(std::string_view message_json) {
  // Parsing without exceptions: malformed text gives a discarded value instead of a throw.
  nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return fail("Invalid call: expected {cmd, args}");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("Invalid call: `cmd` must be a command name");
  BridgeMessage result{cmd->get<std::string>(), "{}", ""};
  // A key that is not a string is ignored and leaves the key empty, which bridge_key_matches never
  // accepts.
  if (auto key = message.find("key"); key != message.end() && key->is_string()) result.key = key->get<std::string>();
  auto args = message.find("args");
  // An absent or null `args` keeps the default "{}".
  if (args == message.end() || args->is_null()) return result;
  // A string is taken as it stands and is not checked as JSON here. An object is dumped compactly,
  // and invalid UTF-8 is replaced instead of throwing.
  if (args->is_string())
    result.args_json = args->get<std::string>();
  else if (args->is_object())
    result.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  else
    return fail("Invalid call: `args` must be the argument object's JSON text");
  return result;
}

bool bridge_key_matches(std::string_view key, std::string_view expected) noexcept {
  // The length is no secret (every key has 32 hex digits); only equal lengths are compared.
  if (expected.empty() || key.size() != expected.size()) return false;
  return sodium_memcmp(key.data(), expected.data(), key.size()) == 0;
}

}  // namespace lumirel::shell
