/*
 * Starts a program through GLib's asynchronous spawn, looking argv[0] up in PATH with standard
 * input from /dev/null, and returns GLib's message as the failure text.
 */
#include "platform/shell/plugins/process_launcher.h"

#include <glib.h>

#include <memory>

namespace lumirel::shell {

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The spawn call reads the argument array up to this null entry, so it must come last.
  args.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so none is left a zombie.
  gboolean started = g_spawn_async(nullptr, args.data(), nullptr,
                                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                                   nullptr, nullptr, &error);
  if (started) return ok();
  // A failed start that left no error object still fails, with a fixed text.
  std::string why = error ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return fail(why);
}

}  // namespace lumirel::shell
