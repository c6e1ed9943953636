#pragma once
// The program's single entry for the page's calls: matches the command name against
// the twenty commands, answers the synchronous ones at once and starts the others as
// tasks that answer when their body ends.

#include "main/command_environment.h"
#include "platform/shell/invocation.h"

namespace lumirel {

// On the UI thread, one call at a time. True when the name is one of the twenty (the
// call is then answered by the command, now or later); false for any other name, which
// the shell rejects with its not-found text. A play or stop command whose arguments
// read takes its place at the start gate here, before its task starts, so calls keep
// the order in which they arrived.
bool handle_invoke(shell::Invocation invocation, CommandEnvironment& env);

}  // namespace lumirel
