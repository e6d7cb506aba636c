#pragma once
// Opens addresses with the desktop's opener program (xdg-open), the address passed as one
// argument of an argument vector, never through a shell.

#include "platform/shell.hpp"

namespace platform::gtk {

class XdgOpener : public Opener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open_url(const std::string& url) override;

 private:
  std::string program_;
};

}  // namespace platform::gtk
