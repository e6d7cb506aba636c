/*
 * Implements the page-to-back-end bridge. parse_bridge_call turns a call's JSON text into a
 * command name and an argument object. dispatch_bridge_call runs a granted "shell:" name through
 * run_shell_operation on the ShellHost and hands every other name to the command handler. Window
 * addresses are confined to the embedded page by page_address, which window_config_from_options
 * applies before a window is created.
 */
#include "platform/bridge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace platform {

namespace {

constexpr std::string_view kShellPrefix = "shell:";

// substr clamps to the text's length, so text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The error names both operation and key, e.g. `shell:listen: missing text argument "event"`.
Result<std::string> string_arg(const nlohmann::json& args, const char* key, std::string_view op) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return support::Error(fmt::format("{}: missing text argument \"{}\"", op, key));
  }
  return it->get<std::string>();
}

bool valid_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '/' || c == ':';
  });
}

Result<nlohmann::json> run_shell_operation(ShellHost& host, const std::string& window,
                                           std::string_view op, const nlohmann::json& args) {
  // Turns a Status into a reply value: JSON null on success, which json_text sends as "null".
  auto done = [](Status status) -> Result<nlohmann::json> {
    if (!status) return std::move(status).error();
    return nlohmann::json(nullptr);
  };
  // The one operation that needs no arguments.
  if (op == "shell:windows") return nlohmann::json(host.window_labels());
  if (op == "shell:listen" || op == "shell:unlisten") {
    TRY(auto event, string_arg(args, "event", op));
    // Listening acts on the calling window, not on a label from the arguments.
    return done(op == "shell:listen" ? host.listen(window, event) : host.unlisten(window, event));
  }
  if (op == "shell:emit_to") {
    TRY(auto label, string_arg(args, "label", op));
    TRY(auto event, string_arg(args, "event", op));
    // A missing payload is sent on as null.
    return done(host.emit_to(label, event, args.value("payload", nlohmann::json(nullptr))));
  }
  if (op == "shell:create_window") {
    TRY(auto label, string_arg(args, "label", op));
    // Missing options become a null value, which window_config_from_options answers with the
    // defaults.
    TRY(auto config, window_config_from_options(label, args.value("options", nlohmann::json())));
    return done(host.create_window(config));
  }
  // Every remaining operation needs a label, so an unhandled name without one reports the missing
  // label rather than "not allowed".
  TRY(auto label, string_arg(args, "label", op));
  if (op == "shell:show") return done(host.show(label));
  if (op == "shell:set_focus") return done(host.set_focus(label));
  if (op == "shell:set_title") {
    TRY(auto title, string_arg(args, "title", op));
    return done(host.set_title(label, title));
  }
  // Reached for a name that passed the caller's granted check but matches none of the operations
  // above.
  return support::Error(fmt::format("shell operation {} is not allowed", op));
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_page_address(std::string_view uri) {
  if (!starts_with(uri, kPageOrigin)) return false;
  auto rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<std::string> page_address(std::string_view url) {
  if (is_page_address(url)) return std::string(url);
  auto end_of_scheme = url.find_first_of(":/?#");
  bool has_scheme = end_of_scheme != std::string_view::npos && url[end_of_scheme] == ':';
  if (has_scheme || starts_with(url, "//") || starts_with(url, "\\")) {
    return support::Error(fmt::format("window address {} is outside the page", url));
  }
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return fmt::format("{}/{}", kPageOrigin, url);
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  // Parses with exceptions disabled; bad text yields a discarded value instead of throwing.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return support::Error("invalid bridge call: not a JSON object");
  }
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    return support::Error("invalid bridge call: missing command name");
  }
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // An absent or null "args" leaves the empty object, so handlers always receive an object.
  if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
    if (!args->is_object()) return support::Error("invalid bridge call: arguments not an object");
    call.args = std::move(*args);
  }
  return call;
}

std::vector<std::string> granted_shell_operations() {
  return {"shell:listen", "shell:unlisten",  "shell:emit_to",   "shell:windows",
          "shell:show",   "shell:set_focus", "shell:set_title", "shell:create_window"};
}

Result<WindowConfig> window_config_from_options(const std::string& label,
                                                const nlohmann::json& options) {
  // The label is checked before the options, so a bad label fails even with valid options.
  if (!valid_label(label)) return support::Error(fmt::format("invalid window label \"{}\"", label));
  if (!options.is_null() && !options.is_object()) {
    return support::Error("window options must be an object");
  }
  WindowConfig config;
  config.label = label;
  config.title = label;
  if (options.is_null()) return config;
  // Every value is validated before any field is set, so one bad option fails the whole call; keys
  // not listed here are ignored.
  for (const auto& [key, value] : options.items()) {
    bool flag_key = key == "center" || key == "resizable" || key == "decorations" ||
                    key == "visible" || key == "focus" || key == "transparent";
    if (flag_key && !value.is_boolean()) {
      return support::Error(fmt::format("window option \"{}\" must be true or false", key));
    }
    if ((key == "url" || key == "title") && !value.is_string()) {
      return support::Error(fmt::format("window option \"{}\" must be a text", key));
    }
    if ((key == "width" || key == "height") &&
        (!value.is_number() || value.get<double>() < 1 || value.get<double>() > 100000)) {
      return support::Error(fmt::format("window option \"{}\" must be a positive size", key));
    }
  }
  if (options.contains("url")) config.url = options["url"].get<std::string>();
  // Validates the configured or default url against the page; the resolved address is discarded
  // and config.url keeps the raw value.
  TRY_VOID(page_address(config.url));
  // The title falls back to the label set above.
  config.title = options.value("title", config.title);
  if (options.contains("width")) config.width = static_cast<int>(options["width"].get<double>());
  if (options.contains("height")) config.height = static_cast<int>(options["height"].get<double>());
  config.center = options.value("center", config.center);
  config.resizable = options.value("resizable", config.resizable);
  config.decorations = options.value("decorations", config.decorations);
  config.visible = options.value("visible", config.visible);
  config.focus = options.value("focus", config.focus);
  config.transparent = options.value("transparent", config.transparent);
  return config;
}

void dispatch_bridge_call(ShellHost& host, const CommandHandler& handler,
                          std::span<const std::string> granted, const std::string& window,
                          BridgeCall call, Reply reply) {
  // Checked before the handler, so the handler never sees a "shell:" name, granted or not.
  if (starts_with(call.cmd, kShellPrefix)) {
    if (std::find(granted.begin(), granted.end(), call.cmd) == granted.end()) {
      reply(support::Error(fmt::format("shell operation {} is not allowed", call.cmd)));
      return;
    }
    auto result = run_shell_operation(host, window, call.cmd, call.args);
    if (!result) {
      reply(std::move(result).error());
      return;
    }
    reply(json_text(*result));
    return;
  }
  // The handler returns whether it took the call; when it did, replying is the handler's job.
  bool taken = handler && handler(call.cmd, call.args, window, reply);
  if (!taken) reply(support::Error(fmt::format("Command {} not found", call.cmd)));
}

}  // namespace platform
