#pragma once
// The argument object of a plug-in call, from the JSON text the page sent (an empty text
// stands for no arguments).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumirel::shell {

// The object; fails with "invalid args for command {command}: not a JSON object" for
// anything else, a text that is no JSON included.
Result<nlohmann::json> parse_call_args(std::string_view command, const std::string& args_json);

}  // namespace lumirel::shell
