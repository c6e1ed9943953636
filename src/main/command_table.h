#pragma once
// The twenty commands of the page: name, where each runs, and how its arguments are
// read before its body runs. Built at compile time, so a name given twice or one of a
// length outside 10 to 22 does not build.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// One task command's call as its task runs it.
struct TaskCall {
  std::string_view command;
  const std::string& args_json;  // the argument object's text as the page wrote it
  AppState* state;               // the registered state; null when the shell has none
  CommandEnvironment& env;
  // The place at the start gate that the call took as it arrived (see `arrive`), for
  // the body to wait on; null or empty when it took none, and the body then takes its own.
  std::optional<StartGate::Turn>* turn = nullptr;
};

struct CommandEntry {
  std::string_view name;
  // Synchronous: runs on the UI thread through run_now and cannot fail. Otherwise a task
  // command, through run_task. Only the one named here is set.
  bool synchronous = false;
  std::string (*run_now)(CommandEnvironment& env) = nullptr;
  // A task command reads its arguments in table order, then runs its body; the first
  // argument missing or mistyped fails with a text naming it and the command, and
  // nothing of the body runs.
  Result<std::string> (*run_task)(const TaskCall& call) = nullptr;
  // The play and stop commands: enters the call at the start gate, on the UI thread as
  // the call arrives, so that calls sent together keep their order whichever task runs
  // first. Nothing when the arguments are refused (such a call stops nothing) or no
  // state is registered. Never blocks.
  std::optional<StartGate::Turn> (*arrive)(const TaskCall& call) = nullptr;
};

std::span<const CommandEntry> command_table() noexcept;

// The command whose name equals `name` byte for byte, or null. Allocates nothing;
// compares only names of the same length.
const CommandEntry* find_command(std::string_view name) noexcept;

}  // namespace lumirel
