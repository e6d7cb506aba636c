#include "app_context.hpp"

#include <algorithm>
#include <cmath>

#include "platform/bridge.hpp"
#include "services/launcher/log.hpp"

namespace {

// The launcher's 512 x 512 window icon: an accent ring on a dark rounded square, drawn
// here rather than shipped as an image file.
platform::WindowIcon window_icon() {
  constexpr int kSize = 512;
  platform::WindowIcon icon{kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  const double center = (kSize - 1) / 2.0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Rounded square: distance outside the inner square of the corners.
      double dx = std::max(std::abs(x - center) - 176.0, 0.0);
      double dy = std::max(std::abs(y - center) - 176.0, 0.0);
      if (std::hypot(dx, dy) > 80.0) continue;
      double r = std::hypot(x - center, y - center);
      bool ring = r > 120.0 && r < 168.0;
      auto* pixel = &icon.rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
      pixel[0] = ring ? 0x5b : 0x14;
      pixel[1] = ring ? 0xc0 : 0x16;
      pixel[2] = ring ? 0xeb : 0x1c;
      pixel[3] = 0xff;
    }
  }
  return icon;
}

}  // namespace

platform::DesktopContext desktop_context() {
  platform::DesktopContext context;
  context.product_name = "Tarnvel Launcher";
  context.version = "0.4.0";
  context.identifier = TARNVEL_APP_IDENTIFIER;
  context.description = "";

  platform::WindowConfig main;
  main.label = "main";
  main.title = "Tarnvel Launcher";
  main.width = 1080;
  main.height = 680;
  main.visible = true;
  main.decorations = false;
  main.transparent = true;
  main.resizable = false;

  platform::WindowConfig console;
  console.label = "debug-console";
  console.title = "Tarnvel Debug Console";
  console.width = 760;
  console.height = 460;
  console.visible = false;
  console.decorations = true;
  console.resizable = true;

  context.windows = {main, console};
  context.assets = platform::AssetTable(platform::embedded_assets());
  context.icon = window_icon();
  context.shell_operations = platform::granted_shell_operations();
  // A page shows only the newest progress record, the console only its newest state, and
  // a page its last 80 debug lines; whatever else waits for it is kept.
  using namespace services::launcher;
  context.event_folding = {{std::string(kProgressEvent), std::string(kProgressEventAlias),
                            std::string(kDebugConsoleSyncEvent)},
                           {std::string(kLogEvent)},
                           kPageDebugLines};
  context.plugins = {{"shell", {{"open", true}}}};
  return context;
}

std::unique_ptr<platform::AppContext> build_app_context() {
  return std::make_unique<platform::DesktopContext>(desktop_context());
}
