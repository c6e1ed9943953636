#pragma once
// The folder choice shown over the window: the desktop's portal where there is one,
// GTK's own dialog otherwise, folders only, modal over the window and answered through
// its response signal, so the main loop (and the page) keep running while it shows.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/shell/gtk_objects.h"

namespace lumirel::shell {

class FolderChoice {
 public:
  using Done = std::function<void(std::optional<std::string> folder)>;

  FolderChoice() = default;
  ~FolderChoice();
  FolderChoice(const FolderChoice&) = delete;
  FolderChoice& operator=(const FolderChoice&) = delete;

  // UI thread. Shows the choice with this title over `window`; `done` runs once, on the
  // UI thread, with the chosen folder or with nothing when it was cancelled. A choice
  // still showing is answered as cancelled first.
  void show(GtkWindow* window, const std::string& title, Done done);
  bool showing() const { return dialog_ != nullptr; }
  // Closes the choice that shows with this answer, as the listener would by choosing
  // that folder or cancelling; nothing when none shows.
  void answer(std::optional<std::string> folder);

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);

  GPtr<GtkFileChooserNative> dialog_;
  Done done_;
};

}  // namespace lumirel::shell
