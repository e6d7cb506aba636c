#pragma once
// The application context the shell runs with, fixed when the program is built.

#include "platform/app_context.hpp"

// Package "Tarnvel Launcher" 0.4.0, the windows "main" (frameless, shown) and
// "debug-console" (created hidden), the embedded page and the pages' shell access.
platform::AppContext build_app_context();
