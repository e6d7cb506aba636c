#pragma once
// The page-to-back-end protocol shared by every host of the page (the desktop shell and
// the test bridge host): a call is {"cmd": NAME, "args": {...}}; names beginning with
// "shell:" are the shell's own operations, every other name goes to the command handler.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_context.hpp"
#include "platform/shell.hpp"

namespace platform {

// The scheme and origin the embedded page is served from.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// True for an address of the embedded page (scheme "app", host "localhost").
bool is_page_address(std::string_view uri);

// The address a window's configured page opens at; an error for anything that would
// leave the embedded page (another scheme, host or a protocol-relative address).
Result<std::string> page_address(std::string_view url);

// Compact JSON text of a value for the page. Text that is not valid UTF-8 (a game's
// output line, say) is repaired with U+FFFD instead of failing the whole event.
std::string json_text(const nlohmann::json& value);

struct BridgeCall {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

Result<BridgeCall> parse_bridge_call(std::string_view text);

// What the shell operations act on.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual std::vector<std::string> window_labels() = 0;
  // The page of `window` wants (or no longer wants) the events named `event`.
  virtual Status listen(const std::string& window, const std::string& event) = 0;
  virtual Status unlisten(const std::string& window, const std::string& event) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event,
                         const nlohmann::json& payload) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status create_window(const WindowConfig& config) = 0;
};

// The shell operations the pages use, by their call names.
std::vector<std::string> granted_shell_operations();

// Decodes the options of "shell:create_window" into a window configuration.
Result<WindowConfig> window_config_from_options(const std::string& label,
                                                const nlohmann::json& options);

// Answers one call of the page in `window`: a granted shell operation runs on `host`,
// any other "shell:" name is refused, and everything else goes to `handler`; a name the
// handler does not take is rejected with "Command {name} not found". `reply` is called
// exactly once.
void dispatch_bridge_call(ShellHost& host, const CommandHandler& handler,
                          std::span<const std::string> granted, const std::string& window,
                          BridgeCall call, Reply reply);

}  // namespace platform
