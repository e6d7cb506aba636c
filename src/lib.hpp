#pragma once
// Start-up: configuration, settings, the application state, the command table and the
// shell's event loop.

#include <functional>
#include <memory>

#include "commands/registry.hpp"
#include "platform/shell.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace lib {

// Exit status of a start-up whose application context could not be built.
inline constexpr int kContextFailedExitStatus = 101;
// Exit status of the other fatal start-up failures.
inline constexpr int kFatalExitStatus = 1;

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

using ShellFactory = std::function<std::unique_ptr<platform::Shell>()>;

// The whole life of the program: loads the .env files and the settings, creates the
// shell, builds the state and the command dispatcher, builds the application context on
// a thread with an 8 MiB stack and runs the shell until its event loop ends. Gives the
// process's exit status: 0 when the loop ended normally, kContextFailedExitStatus when
// the context builder failed, kFatalExitStatus for the other fatal failures.
int run(const ShellFactory& make_shell, const platform::ContextBuilder& build_context);

// The settings of start-up: settings.json when it reads, else the defaults (a read or
// parse error is dropped without a trace; load_settings reports it later).
models::LauncherSettings read_startup_settings();

// The shell's setup hook: from now on log lines also reach the page. Always succeeds.
support::Status setup_app(std::shared_ptr<platform::AppHandle> app);

// Registers the body of every command that exists.
void register_commands(commands::registry::CommandTable& table);

// The dispatcher of the page's commands over `app` (whose shell handle the setup hook
// fills in).
std::shared_ptr<commands::registry::Dispatcher> command_dispatcher(state::App app);

// Builds the context on its own thread with kContextThreadStack bytes of stack and waits
// for it. An error when the thread cannot be created ("unable to create thread with 8MiB
// stack") or the builder failed ("generated context creation failed: {}").
support::Result<std::unique_ptr<platform::AppContext>> build_context_on_thread(
    const platform::ContextBuilder& build_context, bool& thread_created);

}  // namespace lib
