#include "app_context.hpp"

#include "platform/bridge.hpp"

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
  context.shell_operations = platform::granted_shell_operations();
  context.plugins = {{"shell", {{"open", true}}}};
  return context;
}

std::unique_ptr<platform::AppContext> build_app_context() {
  return std::make_unique<platform::DesktopContext>(desktop_context());
}
