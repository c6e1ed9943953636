#pragma once
// What the window offers the plug-ins: the native dialogs shown over it. The GTK shell
// implements it; tests bring a fake.

#include <functional>
#include <optional>
#include <string>

namespace lumirel::shell {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // UI thread. Shows the folder choice (folders only) over the window with this title
  // and returns at once. `done` runs once, on the UI thread, when the dialog closes:
  // with the chosen folder's path, or with nothing when the listener cancelled.
  virtual void choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace lumirel::shell
