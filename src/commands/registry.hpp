#pragma once
// The command table: the page's command names, how each runs (on the calling thread or
// as a task of the async pool), argument decoding, and the one answer per call.
//
// A command joins with one registration, which names it and says how it runs:
//
//   table.add("save_optional_mods", Kind::Async,
//             [](const Invocation& in) -> Result<std::string> {
//               TRY(auto profile, in.arg<models::ServerProfile>("profile"));
//               TRY(auto selected, in.arg<std::vector<std::string>>("selected"));
//               return answer(commands::mods::save_optional_mods(in.state(), profile, selected));
//             });

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell.hpp"
#include "state.hpp"
#include "support/error.hpp"
#include "support/json/codec.hpp"

namespace commands::registry {

using support::Error;
using support::Result;
using support::Status;

// Sync commands are answered on the thread that delivered the call (the shell's main
// thread); async ones run on the async pool.
enum class Kind { Sync, Async };

// One command call as its body sees it.
class Invocation {
 public:
  Invocation(std::string command, nlohmann::json args, std::string window, state::App app)
      : command_(std::move(command)),
        args_(std::move(args)),
        window_(std::move(window)),
        app_(std::move(app)) {}

  const std::string& command() const { return command_; }
  // The injected [state], [app] and [appHandle] arguments.
  const state::App& app() const { return app_; }
  const state::AppState& state() const { return *app_.state; }
  // The injected [window]: the window whose page made the call.
  Result<std::shared_ptr<platform::Window>> window() const;

  // Decodes a required argument: a missing key or a value of the wrong form fails with
  // "invalid args `{key}` for command `{command}`: {reason}".
  template <class T>
  Result<T> arg(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) {
      return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    }
    auto r = support::json::read_value<T>(*v);
    if (!r.ok()) return invalid(key, r.error().message());
    return r;
  }

  // Decodes an optional argument: missing or null gives none.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = support::json::read_value<T>(*v);
    if (!r.ok()) return invalid(key, r.error().message());
    return std::optional<T>(std::move(r).value());
  }

 private:
  const nlohmann::json* find(std::string_view key) const;
  Error invalid(std::string_view key, const std::string& reason) const;

  std::string command_;
  nlohmann::json args_;
  std::string window_;
  state::App app_;
};

// A body gives the JSON text of its value, or an error whose outermost message is
// answered to the page.
using Body = std::function<Result<std::string>(const Invocation&)>;

// The compact JSON text of a value; "null" for none.
template <class T>
std::string to_json_text(const T& value) {
  return support::json::write_compact(value);
}
inline std::string null_json() {
  return "null";
}

template <class T>
Result<std::string> answer(Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  return to_json_text(r.value());
}
inline Result<std::string> answer(Status s) {
  if (!s.ok()) return std::move(s).error();
  return null_json();
}

class CommandTable {
 public:
  struct Command {
    Kind kind;
    Body body;
  };

  // Registers a command's body and how it runs. Adding a name twice is a programming
  // error and throws.
  void add(std::string_view name, Kind kind, Body body);
  bool contains(std::string_view name) const { return commands_.count(std::string(name)) != 0; }
  std::vector<std::string> names() const;
  const Command* find(std::string_view name) const;
  std::optional<Kind> kind(std::string_view name) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Hands each call to its body and answers it exactly once. The application's shell
// handle is filled in by the setup hook, before the first call arrives.
class Dispatcher {
 public:
  Dispatcher(CommandTable table, state::App app);

  void set_shell(std::shared_ptr<platform::AppHandle> shell);
  state::App app() const;

  // False, without answering, when the name is not a registered command (matched
  // exactly); the shell then rejects the call. Otherwise the call is answered once, by
  // now for a sync command and later from the async pool for an async one.
  bool dispatch(const std::string& name, const nlohmann::json& args, const std::string& window,
                platform::Reply reply) const;

 private:
  CommandTable table_;
  mutable std::mutex mutex_;
  state::App app_;
};

// The shell's view of a dispatcher: the handler every command call is given to.
platform::CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace commands::registry
