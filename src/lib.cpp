/*
 * Starts the launcher and wires the page's commands to the application. run sets the character
 * locale, loads the .env files and the startup settings, and creates the shell. It collects the
 * shell's services into state::App and builds the command dispatcher over that App. The
 * application context is built on a separate large-stack thread and joined before the shell's
 * event loop starts. Each command lambda decodes its named arguments, calls a commands:: function
 * and turns the result into JSON text.
 */
#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <clocale>

#include <fmt/format.h>

#include "commands/auth.hpp"
#include "commands/launcher.hpp"
#include "commands/mods.hpp"
#include "commands/news.hpp"
#include "commands/settings.hpp"
#include "commands/window.hpp"
#include "config.hpp"
#include "platform/process.hpp"
#include "services/launcher/log.hpp"
#include "storage.hpp"
#include "support/runtime.hpp"

namespace lib {

using commands::registry::answer;
using commands::registry::CommandTable;
using commands::registry::Invocation;
using enum commands::registry::Kind;
using support::Error;
using support::Result;
using support::Status;

namespace {

// Writes the line plus a newline with a single write call on descriptor 2, outside stdio
// buffering; the byte count is discarded.
void print_stderr(const std::string& line) {
  const std::string out = line + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, out.data(), out.size());
}

// While the game runs its own activity is shown; without a channel presence is off. A
// failed send (the worker has ended) is ignored.
Status update_discord_activity(const state::AppState& state,
                               models::DiscordActivityPayload payload) {
  // Page updates are dropped while the game runs, so they do not replace the game's own activity,
  // and also when there is no Discord channel; both cases still report success.
  if (state.minecraft_running->load()) return {};
  if (!state.discord.has_channel()) return {};
  (void)state.discord.send(services::discord::Update{std::move(payload)});
  return {};
}

Status clear_discord_activity(const state::AppState& state) {
  if (state.minecraft_running->load()) return {};
  if (!state.discord.has_channel()) return {};
  (void)state.discord.send(services::discord::Clear{});
  return {};
}

// Shared between run's thread and the builder thread. The caller owns it on its stack, the thread
// fills context or failure, and the caller reads them only after pthread_join.
struct ContextJob {
  const platform::ContextBuilder* build;
  std::unique_ptr<platform::AppContext> context;
  std::string failure;
  bool failed = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  // Every exception is caught so none leaves the thread function; its description becomes the
  // failure text.
  try {
    job->context = (*job->build)();
    // A builder that returns null counts as a failure too.
    if (!job->context) {
      job->failed = true;
      job->failure = "the context builder gave nothing";
    }
  } catch (...) {
    job->failed = true;
    job->failure = support::runtime::describe_current_exception();
  }
  return nullptr;
}

}  // namespace

models::LauncherSettings read_startup_settings() {
  auto stored = storage::read_json<models::LauncherSettings>("settings.json");
  // A missing file or any read or parse error falls back to the defaults, so startup never fails
  // on settings.
  if (stored.ok() && stored.value()) return std::move(*stored.value());
  return models::LauncherSettings::defaults();
}

Result<std::unique_ptr<platform::AppContext>> build_context_on_thread(
    const platform::ContextBuilder& build_context, bool& thread_created) {
  // thread_created stays false for failures before the thread exists, which run maps to
  // kFatalExitStatus instead of kContextFailedExitStatus.
  thread_created = false;
  ContextJob job{&build_context, nullptr, {}, false};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Error("unable to create thread with 8MiB stack");
  pthread_t thread;
  // The stack size is set before pthread_create so the builder runs with kContextThreadStack
  // bytes; the attribute object is destroyed whether or not creation succeeded.
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error("unable to create thread with 8MiB stack");
  thread_created = true;
  // Joining before job is read is what makes its fields visible here, and it keeps the stack-held
  // job alive for the thread's whole run.
  pthread_join(thread, nullptr);
  if (job.failed) return Error(fmt::format("generated context creation failed: {}", job.failure));
  return std::move(job.context);
}

Status setup_app(std::shared_ptr<platform::AppHandle> app) {
  services::launcher::set_log_emitter(std::move(app));
  return {};
}

// The account slots of the state, each locked only while its value is swapped.
commands::auth::AccountSlots account_slots(const state::AppState& state) {
  // Each lambda holds its own copy of the state's handle and assigns under that handle's lock.
  // This lets commands set or clear the session and profile without touching other state.
  return {
      [session = state.session](std::optional<models::AuthSession> v) {
        *session->lock() = std::move(v);
      },
      [profile = state.profile](std::optional<models::UserProfile> v) {
        *profile->lock() = std::move(v);
      },
  };
}

Result<platform::CredentialStore*> credential_store(const Invocation& in) {
  // Without a credential store, the account commands fail with this message before doing any work.
  if (!in.app().credentials) return Error("the system's credential store is not available");
  return in.app().credentials.get();
}

// The page's commands, each named once with how it runs: the window, terminal, Discord,
// progress and reset commands on the main thread, everything that waits on the network,
// the disk or a dialog on the async pool.
void register_account_commands(CommandTable& table) {
  namespace auth = commands::auth;
  // login decodes "payload", requires the credential store, and stores the resulting session and
  // profile through the slots.
  table.add("login", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto payload, in.arg<models::AuthPayload>("payload"));
    TRY(auto* store, credential_store(in));
    const auto& st = in.state();
    return answer(auth::login(*st.client, st.endpoints, *store, account_slots(st), payload));
  });
  table.add("register", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto payload, in.arg<models::RegisterPayload>("payload"));
    return answer(auth::register_account(*in.state().client, in.state().endpoints, payload));
  });
  table.add("restore_session", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto* store, credential_store(in));
    // restore_session serializes the restored value directly with to_json instead of going through
    // answer.
    TRY(auto restored, auth::restore_session(*store, account_slots(in.state())));
    return support::json::dump_compact(restored.to_json());
  });
  table.add("logout", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto* store, credential_store(in));
    return answer(auth::logout(*store, account_slots(in.state())));
  });
}

void register_content_commands(CommandTable& table) {
  namespace settings = commands::settings;
  table.add("fetch_news", Async, [](const Invocation& in) -> Result<std::string> {
    return answer(commands::news::fetch_news(in.state()));
  });
  table.add("fetch_assemblies", Async, [](const Invocation& in) -> Result<std::string> {
    return answer(commands::news::fetch_assemblies(in.state()));
  });
  table.add("load_settings", Async, [](const Invocation& in) -> Result<std::string> {
    return answer(settings::load_settings(in.state()));
  });
  table.add("save_settings", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto value, in.arg<models::LauncherSettings>("settings"));
    return answer(settings::save_settings(in.state(), value));
  });
  table.add("pick_game_directory", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto current, in.optional_arg<std::string>("current"));
    return answer(settings::pick_game_directory(in.app().folder_dialog, current));
  });
  table.add("get_system_memory_mb", Async, [](const Invocation&) -> Result<std::string> {
    return commands::registry::to_json_text(settings::get_system_memory_mb());
  });
  table.add("get_optional_mods", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto profile, in.arg<models::ServerProfile>("profile"));
    return answer(commands::mods::get_optional_mods(in.state(), profile));
  });
  table.add("save_optional_mods", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto profile, in.arg<models::ServerProfile>("profile"));
    TRY(auto selected, in.arg<std::vector<std::string>>("selected"));
    return answer(commands::mods::save_optional_mods(in.state(), profile, selected));
  });
}

void register_window_commands(CommandTable& table) {
  namespace window = commands::window;
  // Each window command first obtains the invocation's window and fails if there is none.
  table.add("close_window", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto w, in.window());
    return answer(window::close_window(*w, in.state()));
  });
  table.add("minimize_window", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto w, in.window());
    return answer(window::minimize_window(*w));
  });
  table.add("start_window_drag", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto w, in.window());
    return answer(window::start_window_drag(*w));
  });
  table.add("open_external", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto url, in.arg<std::string>("url"));
    // A missing opener is reported as an error instead of being dereferenced.
    if (!in.app().opener) return Error("no opener is available");
    return answer(window::open_external(*in.app().opener, url));
  });
  table.add("open_debug_terminal", Sync, [](const Invocation& in) -> Result<std::string> {
    if (!in.app().terminal_launcher) return Error("No supported terminal emulator found");
    return answer(window::open_debug_terminal(in.state(), *in.app().terminal_launcher));
  });
  table.add("close_debug_terminal", Sync, [](const Invocation& in) -> Result<std::string> {
    return answer(window::close_debug_terminal(in.state()));
  });
  table.add("get_app_version", Sync, [](const Invocation&) -> Result<std::string> {
    // TARNVEL_VERSION is a compile-time macro, so the reported version is fixed when the program
    // is built.
    return commands::registry::to_json_text(std::string(TARNVEL_VERSION));
  });
  table.add("update_discord_activity", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto payload, in.arg<models::DiscordActivityPayload>("payload"));
    return answer(update_discord_activity(in.state(), std::move(payload)));
  });
  table.add("clear_discord_activity", Sync, [](const Invocation& in) -> Result<std::string> {
    return answer(clear_discord_activity(in.state()));
  });
}

void register_launcher_commands(CommandTable& table) {
  namespace launcher = commands::launcher;
  table.add("get_launcher_progress", Sync, [](const Invocation& in) -> Result<std::string> {
    return answer(launcher::get_launcher_progress(in.state()));
  });
  table.add("clear_launcher_progress", Sync, [](const Invocation& in) -> Result<std::string> {
    return answer(launcher::clear_launcher_progress(in.state()));
  });
  table.add("install_assembly", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto profile, in.arg<models::ServerProfile>("profile"));
    TRY(auto game_directory, in.arg<std::string>("gameDirectory"));
    return answer(launcher::install_assembly(in.app(), profile, game_directory));
  });
  table.add("reset_assembly_files", Sync, [](const Invocation& in) -> Result<std::string> {
    TRY(auto profile, in.arg<models::ServerProfile>("profile"));
    TRY(auto game_directory, in.arg<std::string>("gameDirectory"));
    return answer(launcher::reset_assembly_files(in.state(), profile, game_directory));
  });
  table.add("launch_minecraft", Async, [](const Invocation& in) -> Result<std::string> {
    TRY(auto request, in.arg<models::LaunchRequest>("request"));
    // credentials.get() gives nullptr when the App holds no store, and that is what
    // launch_minecraft receives then.
    return answer(
        launcher::launch_minecraft(in.app(), std::move(request), in.app().credentials.get()));
  });
}

void register_commands(CommandTable& table) {
  register_window_commands(table);
  register_launcher_commands(table);
  register_account_commands(table);
  register_content_commands(table);
}

std::shared_ptr<commands::registry::Dispatcher> command_dispatcher(state::App app) {
  CommandTable table;
  register_commands(table);
  // The table and app are both moved into the dispatcher.
  return std::make_shared<commands::registry::Dispatcher>(std::move(table), std::move(app));
}

int run(const ShellFactory& make_shell, const platform::ContextBuilder& build_context) {
  // Archive entry names are read in UTF-8 (the extractors also hold this per thread, since
  // the GTK shell resets the process locale from the environment).
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The .env files load before anything reads configuration; since they never overwrite, variables
  // exported by the caller still win.
  config::load_env_files();
  // Settings are read before the shell exists, so state::AppState::create gets them up front.
  models::LauncherSettings settings = read_startup_settings();

  std::unique_ptr<platform::Shell> shell = make_shell();
  // A shell factory that returns null ends the program with kFatalExitStatus before any state is
  // built.
  if (!shell) {
    print_stderr("error while creating the application shell");
    return kFatalExitStatus;
  }
  state::App app;
  app.folder_dialog = shell->folder_dialog();
  app.opener = shell->opener();
  app.credentials = shell->credential_store();
  app.terminal_launcher = std::make_shared<platform::process::SpawnLauncher>();

  app.state = state::AppState::create(std::move(settings));

  // The dispatcher gets a copy of app, and the setup hook captures the dispatcher's shared
  // pointer, so it stays alive as long as the hook.
  auto dispatcher = command_dispatcher(app);
  platform::CommandHandler handler = commands::registry::command_handler(dispatcher);
  // The shell calls this hook with its handle: the dispatcher receives it first, then setup_app
  // passes it on to the log emitter.
  platform::SetupHook setup = [dispatcher](std::shared_ptr<platform::AppHandle> handle) {
    dispatcher->set_shell(handle);
    return setup_app(std::move(handle));
  };

  bool thread_created = false;
  auto context = build_context_on_thread(build_context, thread_created);
  if (!context.ok()) {
    print_stderr(context.error().message());
    // If pthread_create fails, thread_created is false and the status is 1; if the builder throws
    // or returns null after the thread ran, the status is 101.
    return thread_created ? kContextFailedExitStatus : kFatalExitStatus;
  }

  // The context, handler and hook are moved into the shell, which returns from run when its event
  // loop ends.
  Status ran = shell->run(std::move(context).value(), std::move(handler), std::move(setup));
  if (!ran.ok()) {
    print_stderr(fmt::format("error while running the application: {}", ran.error().chain()));
    return kFatalExitStatus;
  }
  return 0;
}

}  // namespace lib
