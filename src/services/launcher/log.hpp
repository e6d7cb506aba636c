#pragma once
// The log sink: every back-end line goes to standard error, launcher.log and, once the
// shell has registered its handle, to the page as "launcher://log".

#include <string_view>

namespace services::launcher {

// A line that does not start with "[" (after leading white space) gets
// "[launcher.service] " in front. Never fails.
void log_debug(std::string_view message);

}  // namespace services::launcher
