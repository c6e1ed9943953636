#pragma once
// The permission grant of the window "main": the plug-in commands its own page may
// call, and the link opener's URL patterns. Nothing is denied; the program's own
// commands are not part of it.

#include <string>
#include <vector>

#include "platform/shell/capability.h"

namespace lumirel {

// The full names ("plugin:dialog|open") of the granted commands, in key order.
std::vector<std::string> main_window_granted_commands();

// The opener's allowed URL patterns, in order.
std::vector<std::string> opener_url_patterns();

// The grant resolved for the shell: every command for the window pattern "main" and
// local pages only; the opener's scope; nothing denied; own commands not gated.
shell::ResolvedCapability main_window_capability();

}  // namespace lumirel
