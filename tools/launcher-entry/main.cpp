// Temporary entry of tarnvel-launcher until start-up (run) lands: the shell with the
// embedded page and a handler that answers only the version.

#include <cstdio>

#include "app_context.hpp"
#include "common/test_handler.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main() {
  auto shell = platform::gtk::make_shell();
  auto status = shell->run(build_app_context(), tools::version_only_handler(), nullptr);
  if (!status) {
    std::fprintf(stderr, "running the application failed: %s\n", status.error().chain().c_str());
    return 1;
  }
  return 0;
}
