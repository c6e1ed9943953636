#pragma once
// The one cross-thread entry of the shell: hands a closure to the GTK main thread.

#include <functional>

namespace lumirel::shell {

// Marks the calling thread as the UI thread; called once by the run before anything
// can post.
void mark_ui_thread();

// Runs `fn` on the UI thread: at once when called there, else queued in the main loop
// in arrival order. The closure is also destroyed on the UI thread.
void post_to_ui_thread(std::function<void()> fn);

}  // namespace lumirel::shell
