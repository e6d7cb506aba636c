#pragma once
// The context of the desktop shell: besides the product name and version, the windows it
// creates when its event loop starts, the page files and the shell operations the pages
// are granted. Fixed when the program is built.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/assets.hpp"
#include "platform/event_batch.hpp"
#include "platform/shell.hpp"

namespace platform {

// One window; sizes are the inner size in logical pixels. Every window loads its page
// from the embedded files.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  bool center = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool drag_drop = true;
};

// A square window icon as raw RGBA pixels, four bytes a pixel, rows top to bottom.
struct WindowIcon {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

struct DesktopContext : AppContext {
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;  // in creation order
  AssetTable assets;
  WindowIcon icon;
  // Shell operations the pages may call directly (see platform/bridge.hpp); every other
  // one is refused.
  std::vector<std::string> shell_operations;
  // What a page's backlog of events may shed (see platform/event_batch.hpp).
  EventFolding event_folding;
  nlohmann::json plugins = nlohmann::json::object();
};

}  // namespace platform
