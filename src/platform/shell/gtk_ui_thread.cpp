#include "platform/shell/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/shell/callback_edge.h"

namespace lumirel::shell {
namespace {

std::atomic<std::thread::id> ui_thread_id{};

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
  at_callback_edge("A task on the main loop", [&] { (*static_cast<Closure*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy_closure(gpointer data) { std::unique_ptr<Closure>(static_cast<Closure*>(data)); }

}  // namespace

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

void post_to_ui_thread(std::function<void()> fn) {
  if (std::this_thread::get_id() == ui_thread_id.load()) {
    fn();  // on the caller's own edge
    return;
  }
  // An idle source of default priority: queued closures run in the order they came, and
  // GLib destroys each one on the thread that dispatched it.
  auto closure = std::make_unique<Closure>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_closure, closure.release(), &destroy_closure);
}

}  // namespace lumirel::shell
