/*
 * Routes each page call by name to its registered body and answers it exactly once. dispatch
 * copies the App into an Invocation, then runs the body inline for sync commands or on the async
 * pool for async ones. run_body converts any exception into an error, and a shared ReplyOnce
 * delivers the result with errors cut to their outermost message.
 */
#include "commands/registry.hpp"

#include <atomic>
#include <stdexcept>

#include "services/launcher/log.hpp"
#include "support/runtime.hpp"

namespace commands::registry {

namespace {

// Answers one call exactly once. A call whose answer was never given (a task that was
// dropped unrun) is answered with an error when the last owner lets go of it.
class ReplyOnce {
 public:
  ReplyOnce(std::string command, platform::Reply reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  // Runs when the last owner lets go, such as an async task the pool dropped unrun; after a real
  // answer, send returns at once.
  ~ReplyOnce() {
    if (!done_.load()) send(Error(fmt::format("command {} ended without an answer", command_)));
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void send(Result<std::string> result) {
    // exchange lets only the first caller through, even when threads race.
    if (done_.exchange(true)) return;
    // The page gets the outermost message only.
    if (!result.ok()) result = Error(result.error().message());
    // A throwing reply is only logged, because send also runs from the destructor, where an
    // escaping exception would terminate the program.
    try {
      reply_(std::move(result));
    } catch (...) {
      services::launcher::log_debug(fmt::format("[launcher.command] answer of {} failed: {}",
                                                command_,
                                                support::runtime::describe_current_exception()));
    }
  }

 private:
  std::string command_;
  platform::Reply reply_;
  std::atomic<bool> done_{false};
};

// Runs a body; no exception gets past this point.
Result<std::string> run_body(const Body& body, const Invocation& in) {
  try {
    return body(in);
  } catch (...) {
    const std::string what = support::runtime::describe_current_exception();
    services::launcher::log_debug(
        fmt::format("[launcher.command] command {} failed unexpectedly: {}", in.command(), what));
    return Error(fmt::format("command {} failed: {}", in.command(), what));
  }
}

}  // namespace

Result<std::shared_ptr<platform::Window>> Invocation::window() const {
  std::shared_ptr<platform::Window> w;
  // Before set_shell has run there is no shell, so every lookup fails here.
  if (app_.shell) w = app_.shell->get_window(window_);
  if (!w) return Error(fmt::format("window {} not found", window_));
  return w;
}

const nlohmann::json* Invocation::find(std::string_view key) const {
  // Non-object arguments have no keys: arg then reports the key missing and optional_arg gives
  // none.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end()) return nullptr;
  return &*it;
}

Error Invocation::invalid(std::string_view key, const std::string& reason) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

void CommandTable::add(std::string_view name, Kind kind, Body body) {
  if (!commands_.emplace(std::string(name), Command{kind, std::move(body)}).second) {
    throw std::logic_error(fmt::format("command {} registered twice", name));
  }
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The map is ordered, so names come back sorted, not in registration order.
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

const CommandTable::Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::optional<Kind> CommandTable::kind(std::string_view name) const {
  const Command* command = find(name);
  if (command == nullptr) return std::nullopt;
  return command->kind;
}

Dispatcher::Dispatcher(CommandTable table, state::App app)
    : table_(std::move(table)), app_(std::move(app)) {}

void Dispatcher::set_shell(std::shared_ptr<platform::AppHandle> shell) {
  std::lock_guard lock(mutex_);
  app_.shell = std::move(shell);
}

state::App Dispatcher::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

bool Dispatcher::dispatch(const std::string& name, const nlohmann::json& args,
                          const std::string& window, platform::Reply reply) const {
  const CommandTable::Command* command = table_.find(name);
  if (!command) return false;
  auto once = std::make_shared<ReplyOnce>(name, std::move(reply));
  // app() copies App under the mutex; the call keeps that copy even if set_shell runs afterwards.
  auto invocation = std::make_shared<Invocation>(name, args, window, app());
  if (command->kind == Kind::Sync) {
    once->send(run_body(command->body, *invocation));
    return true;
  }
  try {
    // The task copies the body and shares invocation and once, so both outlive this frame; a task
    // dropped unrun is answered by ReplyOnce's destructor.
    support::runtime::async_pool().submit(
        [b = command->body, invocation, once] { once->send(run_body(b, *invocation)); });
  } catch (...) {
    // A failed submit is answered here; true still follows, since the call was answered.
    once->send(Error(fmt::format("command {} could not be started: {}", name,
                                 support::runtime::describe_current_exception())));
  }
  return true;
}

platform::CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  // The handler holds a shared reference, so the dispatcher lives as long as the shell keeps the
  // handler.
  return [dispatcher = std::move(dispatcher)](const std::string& name, const nlohmann::json& args,
                                              const std::string& window, platform::Reply reply) {
    return dispatcher->dispatch(name, args, window, std::move(reply));
  };
}

}  // namespace commands::registry
