/*
 * Shows the toolkit's folder chooser for a worker thread. The request is posted to the main loop,
 * which runs the dialog modally. The calling thread blocks on a promise until the chosen path
 * comes back, or none on cancel.
 */
#include "platform/gtk/folder_dialog.hpp"

#include <future>

#include "platform/gtk/main_thread.hpp"
#include "services/launcher/log.hpp"

namespace platform::gtk {

std::optional<std::string> GtkFolderDialog::pick_folder(
    const std::optional<std::string>& starting_folder) {
  if (on_main_thread()) {
    // Waiting here would stop the very loop that has to run the dialog.
    services::launcher::log_debug("[launcher.shell] folder dialog asked for on the main thread");
    return std::nullopt;
  }
  // The lambda captures `chosen` and `starting_folder` by reference. Both outlive it, because this
  // thread waits in answer.get() until set_value has run on the main loop.
  std::promise<std::optional<std::string>> chosen;
  auto answer = chosen.get_future();
  post_to_main([this, &chosen, &starting_folder] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Select folder", parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (starting_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), starting_folder->c_str());
    }
    std::optional<std::string> folder;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    chosen.set_value(std::move(folder));
  });
  return answer.get();
}

}  // namespace platform::gtk
