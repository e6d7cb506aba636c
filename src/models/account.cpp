/*
 * Defaults for the user's settings: a game directory under the home directory (made valid UTF-8,
 * or the relative ".tarnvel" without a home), the theme, the java command and the full default
 * record.
 */
#include "models/account.hpp"

#include "support/dirs.hpp"
#include "support/text.hpp"

namespace models {

std::string default_game_directory() {
  if (auto home = support::dirs::home_dir()) {
    return support::text::to_valid_utf8((*home / ".tarnvel").string());
  }
  return ".tarnvel";
}

std::string default_theme() { return "tarnvel-dark"; }
std::string default_java_path() { return "java"; }

LauncherSettings LauncherSettings::defaults() {
  LauncherSettings s;
  s.language = "ru";
  s.game_directory = default_game_directory();
  s.java_path = default_java_path();
  s.ram_mb = 4096;
  s.auto_ram = true;
  s.theme = default_theme();
  s.hide_launcher_on_game_start = true;
  s.close_to_tray = false;
  s.debug_console_enabled = false;
  return s;
}

}  // namespace models
