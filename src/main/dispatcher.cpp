#include "main/dispatcher.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/utf8_text.h"
#include "main/command_table.h"

namespace lumirel {

namespace {

// Failure texts reach the page as strings: invalid UTF-8 (a file name's bytes in a
// decoder's text, say) becomes U+FFFD.
void answer(const shell::Reply& reply, Result<std::string> result) {
  if (result.ok()) {
    reply.resolve(std::move(result).value());
  } else {
    reply.reject(utf8_lossy(result.error()));
  }
}

std::string escaped_failure(std::string_view command, std::exception_ptr error) {
  std::string text = "Command " + std::string(command) + " failed: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return text + e.what();
  } catch (...) {
    return text + "unknown failure";
  }
}

// No exception leaves a command (or the start of its thread): it becomes the command's
// failure text.
template <class Run>
auto guarded(std::string_view command, Run run) noexcept -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    try {
      return fail(escaped_failure(command, std::current_exception()));
    } catch (...) {
      return fail("Command failed");  // not even the text could be made
    }
  }
}

// The task's thread; a failure to start it (or a spawner that throws) is a text.
template <class Body>
Result<ThreadHandle> guarded_spawn(std::string_view command, CommandEnvironment& env, Body body) noexcept {
  return guarded(command, [&]() -> Result<ThreadHandle> {
    Result<ThreadHandle> thread = env.spawn_task(std::string(command), std::function<void()>(std::move(body)));
    if (thread.ok()) return thread;
    return fail("Command " + std::string(command) + " could not start: " + thread.error());
  });
}

// A play or stop command's place at the start gate, taken here on the UI thread in the
// order the calls arrive; its task waits for the turn. Empty for every other command.
std::optional<StartGate::Turn> arrive(const CommandEntry& entry, const std::string& args, AppState* state,
                                      CommandEnvironment& env) noexcept {
  if (!entry.arrive) return std::nullopt;
  try {
    return entry.arrive(TaskCall{entry.name, args, state, env});
  } catch (...) {
    return std::nullopt;  // the task then takes its turn itself
  }
}

void start_task(const CommandEntry& entry, shell::Invocation invocation, CommandEnvironment& env) {
  AppState* state = invocation.state ? invocation.state->get<AppState>() : nullptr;
  // Copies of a reply share its one answer: this one answers when no thread starts.
  shell::Reply kept = invocation.reply;
  // Shared so the body stays copyable; a body that never runs leaves the turn with it.
  auto turn = std::make_shared<std::optional<StartGate::Turn>>(arrive(entry, invocation.args_json, state, env));
  auto body = [&entry, args = std::move(invocation.args_json), reply = std::move(invocation.reply), state, &env,
               turn]() noexcept {
    answer(reply, guarded(entry.name, [&] {
             return entry.run_task(TaskCall{entry.name, args, state, env, turn.get()});
           }));
  };
  Result<ThreadHandle> thread = guarded_spawn(entry.name, env, std::move(body));
  if (!thread.ok()) kept.reject(utf8_lossy(thread.error()));
}

}  // namespace

bool handle_invoke(shell::Invocation invocation, CommandEnvironment& env) {
  const CommandEntry* entry = find_command(invocation.command);
  if (!entry) return false;
  if (entry->synchronous) {
    answer(invocation.reply, guarded(entry->name, [&] { return Result<std::string>(entry->run_now(env)); }));
  } else {
    start_task(*entry, std::move(invocation), env);
  }
  return true;
}

}  // namespace lumirel
