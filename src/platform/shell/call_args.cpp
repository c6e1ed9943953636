/*
 * Turns a call's argument text into a JSON object without throwing.
 */
#include "platform/shell/call_args.h"

namespace lumirel::shell {

Result<nlohmann::json> parse_call_args(std::string_view command, const std::string& args_json) {
  // Texts such as "[1]" or "3" parse but are not objects, so they fail as well.
  nlohmann::json args = nlohmann::json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
  if (!args.is_object()) return fail("invalid args for command " + std::string(command) + ": not a JSON object");
  return args;
}

}  // namespace lumirel::shell
