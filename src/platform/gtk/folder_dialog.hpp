#pragma once
// The native folder picker, run on the main loop for a caller on a worker thread.

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/shell.hpp"

namespace platform::gtk {

class GtkFolderDialog : public FolderDialog {
 public:
  // `parent` gives the window the dialog belongs to, or nullptr; asked on the main loop.
  explicit GtkFolderDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  std::optional<std::string> pick_folder(
      const std::optional<std::string>& starting_folder) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace platform::gtk
