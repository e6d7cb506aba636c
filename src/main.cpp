/*
 * Runs the launcher with the GTK shell and build_app_context, returning run's status.
 */
#include "app_context.hpp"
#include "lib.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main() { return lib::run(platform::gtk::make_shell, build_app_context); }
