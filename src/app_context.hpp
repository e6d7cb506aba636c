#pragma once
// The application context the shell runs with, fixed when the program is built.

#include <memory>
#include <string_view>

#include "platform/app_context.hpp"

// What the main page sends the debug console: the console's whole state (its lines, the
// language, the selected server, whether a launch runs) each time any of it changes.
inline constexpr std::string_view kDebugConsoleSyncEvent = "debug-console://sync";

// Package "Tarnvel Launcher" 0.4.0, the windows "main" (frameless, shown) and
// "debug-console" (created hidden), the embedded page and the pages' shell access.
// A `platform::ContextBuilder`; the result is a `platform::DesktopContext`.
std::unique_ptr<platform::AppContext> build_app_context();

// The same, as the desktop context it is.
platform::DesktopContext desktop_context();
