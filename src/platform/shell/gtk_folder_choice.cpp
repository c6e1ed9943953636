/*
 * Lets the listener pick one local folder through GTK's native chooser, which the object owns
 * along with the callback waiting for it. show answers any earlier choice as cancelled, then
 * builds and configures the dialog, wires its response signal to on_response with this object as
 * data, and shows it. on_response reads the filename on accept and passes it to answer, which
 * clears both members before destroying the dialog and calling the callback once. The destructor
 * disconnects so that no response can reach a destroyed object.
 */
#include "platform/shell/gtk_folder_choice.h"

#include "platform/shell/callback_edge.h"

namespace lumirel::shell {

FolderChoice::~FolderChoice() {
  if (dialog_) g_signal_handlers_disconnect_by_data(dialog_.get(), this);
}

void FolderChoice::show(GtkWindow* window, const std::string& title, Done done) {
  // The earlier caller gets nothing before its dialog and callback are replaced.
  if (showing()) answer(std::nullopt);
  dialog_.reset(gtk_file_chooser_native_new(title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                            nullptr));
  done_ = std::move(done);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog_.get()), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog_.get()), FALSE);
  g_signal_connect(dialog_.get(), "response", G_CALLBACK(&FolderChoice::on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void FolderChoice::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  at_callback_edge("The folder choice", [&] {
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = name;
        g_free(name);
      }
    }
    static_cast<FolderChoice*>(self)->answer(std::move(folder));
  });
}

void FolderChoice::answer(std::optional<std::string> folder) {
  if (!dialog_) return;
  // Moving both out first makes showing() false, so a repeated answer returns at once and done may
  // call show again without its new dialog being torn down.
  GPtr<GtkFileChooserNative> dialog = std::move(dialog_);
  Done done = std::move(done_);
  done_ = nullptr;
  g_signal_handlers_disconnect_by_data(dialog.get(), this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  done(std::move(folder));
}

}  // namespace lumirel::shell
