/*
 * Runs the application's command handler and window model behind a local HTTP server, so the page
 * can be driven without a desktop shell. run takes the desktop context and records its windows. It
 * then serves /invoke, which dispatches a bridge call and answers {ok, value or error}; /events, a
 * server-sent event stream per page or observer; test hooks under /__test; and static assets for
 * every other path. The route closures, the window and app handles, the folder dialog and the
 * opener all share one State through shared_ptr. Events flow from publish into per-stream outboxes
 * and leave through take; stop ends both the streams and the server.
 */
#include "bridge-host/bridge_host.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "helpers/memory_credential_store.hpp"
#include "platform/bridge.hpp"
#include "platform/event_batch.hpp"
#include "platform/secret/secret_store.hpp"

namespace tools::bridge_host {

namespace {

using nlohmann::json;
using platform::Status;

// Every open event stream has an outbox of its own, folded like the desktop shell's: a
// stream that is read slowly (a busy page) gets the present, and what waits for it stays
// bounded. A stream gets the events sent after it opened, in order.
class EventStreams {
 public:
  struct Stream {
    std::optional<std::string> window;  // none: an observer of every event
    platform::PageOutbox outbox;
  };

  // Only streams opened after this call use the new folding, since open copies folding_ into each
  // new outbox.
  void set_folding(platform::EventFolding folding) {
    std::lock_guard lock(mutex_);
    folding_ = std::move(folding);
  }

  // Each outbox is bounded by the platform batch limits on event count and bytes. The shared_ptr
  // lets the response closure keep using its stream after close has removed it from the list.
  std::shared_ptr<Stream> open(std::optional<std::string> window) {
    std::lock_guard lock(mutex_);
    auto stream = std::make_shared<Stream>(Stream{
        std::move(window),
        platform::PageOutbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes, folding_)});
    streams_.push_back(stream);
    return stream;
  }

  // Removal only stops new events from reaching the stream.
  void close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }

  // `window`: the one window the event is meant for, none for every window. The event
  // waits as the text of its frame, {"event", "window", "payload"}.
  void publish(std::string_view event, std::optional<std::string> window, json payload) {
    // The sequence number is read before the payload is moved into the record.
    const auto seq = platform::event_seq(payload);
    json record = {{"event", event},
                   {"window", window ? json(*window) : json(nullptr)},
                   {"payload", std::move(payload)}};
    // A single immutable queued event is shared by every matching outbox rather than copied for
    // each stream.
    auto queued = std::make_shared<const platform::QueuedEvent>(
        platform::QueuedEvent{std::string(event), platform::json_text(record), window, seq});
    {
      std::lock_guard lock(mutex_);
      for (const auto& stream : streams_) {
        // A stream is skipped only when both it and the event name a window and the names differ.
        // An observer stream, or an event meant for every window, always matches.
        if (stream->window && window && *window != *stream->window) continue;
        stream->outbox.add(queued);
      }
    }
    changed_.notify_all();
  }

  // Waits up to `wait` for events of `stream` and takes what waits, oldest first.
  std::vector<platform::PageOutbox::Event> take(Stream& stream, std::chrono::milliseconds wait) {
    // Returns after wait even with nothing queued, so the caller can check for a stop or a closed
    // connection; stop also wakes it early.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopped_ || stream.outbox.waiting() > 0; });
    auto batch = stream.outbox.take_batch();
    stream.outbox.batch_done();
    return batch;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::EventFolding folding_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool stopped_ = false;
};

// A window as the host tracks it: its configuration and whether it is shown. No real window exists
// behind it.
struct RecordedWindow {
  platform::WindowConfig config;
  bool visible = false;
};

}  // namespace

// Implements the shell interface against the recorded windows. Each operation looks the label up
// under windows_mutex and fails with "not found" for an unknown label. Apart from show, set_title
// and emit_to, these operations only check that the window exists.
struct BridgeHostShell::State : platform::ShellHost, std::enable_shared_from_this<State> {
  platform::DesktopContext context;
  platform::CommandHandler handler;
  EventStreams events;
  httplib::Server server;

  std::mutex windows_mutex;
  std::vector<RecordedWindow> windows;

  // What tests set and read through /__test: the folder dialog's next answers and every
  // address handed to the opener.
  std::mutex test_mutex;
  std::optional<std::string> folder_answer;
  std::vector<std::string> opened;

  // Callers must hold windows_mutex. The pointer is only meaningful while they do, since push_back
  // or erase_if may move the vector's elements.
  RecordedWindow* find(const std::string& label) {
    for (auto& window : windows) {
      if (window.config.label == label) return &window;
    }
    return nullptr;
  }

  template <class F>
  Status with_window(const std::string& label, F change) {
    std::lock_guard lock(windows_mutex);
    auto* window = find(label);
    if (window == nullptr) return support::Error(fmt::format("window {} not found", label));
    change(*window);
    return {};
  }

  std::vector<std::string> window_labels() override {
    std::lock_guard lock(windows_mutex);
    std::vector<std::string> labels;
    for (const auto& window : windows) labels.push_back(window.config.label);
    return labels;
  }
  // Every event is streamed; the page keeps the ones it listens to.
  Status listen(const std::string& window, const std::string&) override {
    // The empty change only checks that the window exists.
    return with_window(window, [](RecordedWindow&) {});
  }
  Status unlisten(const std::string& window, const std::string&) override {
    return with_window(window, [](RecordedWindow&) {});
  }
  Status emit_to(const std::string& label, const std::string& event, const json& payload) override {
    // An unknown label fails before anything is published. The event then reaches only that
    // window's streams and observers.
    TRY_VOID(with_window(label, [](RecordedWindow&) {}));
    events.publish(event, label, payload);
    return {};
  }
  Status show(const std::string& label) override {
    return with_window(label, [](RecordedWindow& window) { window.visible = true; });
  }
  Status set_focus(const std::string& label) override {
    return with_window(label, [](RecordedWindow&) {});
  }
  Status set_title(const std::string& label, const std::string& title) override {
    return with_window(label, [&](RecordedWindow& window) { window.config.title = title; });
  }
  // Labels are unique: a second window with the same label is refused and the first one kept.
  Status create_window(const platform::WindowConfig& config) override {
    std::lock_guard lock(windows_mutex);
    if (find(config.label) != nullptr) {
      return support::Error(fmt::format("a window with label {} already exists", config.label));
    }
    windows.push_back({config, config.visible});
    return {};
  }
};

namespace {

// A Window handle that holds only a label, so each call looks the window up again and fails once
// the window has been closed.
class HostWindow : public platform::Window {
 public:
  HostWindow(std::shared_ptr<BridgeHostShell::State> state, std::string label)
      : state_(std::move(state)), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  // Reaches every listener, as the application's handle does.
  Status emit(std::string_view event, const json& payload) override {
    // The window must still exist for its event to go out, although the publish itself names no
    // target.
    TRY_VOID(state_->with_window(label_, [](RecordedWindow&) {}));
    state_->events.publish(event, std::nullopt, payload);
    return {};
  }
  Status show() override { return state_->show(label_); }
  Status hide() override {
    return state_->with_window(label_, [](RecordedWindow& window) { window.visible = false; });
  }
  Status set_focus() override { return state_->set_focus(label_); }
  Status minimize() override {
    return state_->with_window(label_, [](RecordedWindow&) {});
  }
  Status start_dragging() override {
    return state_->with_window(label_, [](RecordedWindow&) {});
  }
  // Closing an unknown or already closed window succeeds; erase_if simply removes nothing.
  Status close() override {
    std::lock_guard lock(state_->windows_mutex);
    std::erase_if(state_->windows,
                  [&](const RecordedWindow& window) { return window.config.label == label_; });
    return {};
  }

 private:
  std::shared_ptr<BridgeHostShell::State> state_;
  std::string label_;
};

class HostAppHandle : public platform::AppHandle {
 public:
  explicit HostAppHandle(std::shared_ptr<BridgeHostShell::State> state)
      : state_(std::move(state)) {}

  Status emit_all(std::string_view event, const json& payload) override {
    state_->events.publish(event, std::nullopt, payload);
    return {};
  }
  // Returns null for an unknown label. The handle only names the window and may outlive it.
  std::shared_ptr<platform::Window> get_window(std::string_view label) override {
    std::lock_guard lock(state_->windows_mutex);
    if (state_->find(std::string(label)) == nullptr) return nullptr;
    return std::make_shared<HostWindow>(state_, std::string(label));
  }

 private:
  std::shared_ptr<BridgeHostShell::State> state_;
};

// Settles an /invoke request once: with the command's answer, or with an error when
// every copy of the reply was dropped unanswered.
class InvokeAnswer {
 public:
  // Runs when the last owner lets go. If the command never answered, this sets the error; after a
  // real answer the call_once makes it a no-op.
  ~InvokeAnswer() { settle(support::Error("the command gave no answer")); }
  void settle(platform::Result<std::string> result) {
    // call_once keeps a second settle from calling set_value again, which would throw.
    std::call_once(once_, [&] { promise_.set_value(std::move(result)); });
  }
  std::future<platform::Result<std::string>> future() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<platform::Result<std::string>> promise_;
};

// The command's result is JSON text. It is parsed again so the answer embeds it as a value: a
// result of 42 gives {"ok":true,"value":42}, and text that does not parse becomes an error answer.
json answer_of(const platform::Result<std::string>& result) {
  if (!result) return {{"ok", false}, {"error", result.error().message()}};
  auto value = json::parse(*result, nullptr, false);
  if (value.is_discarded()) return {{"ok", false}, {"error", "the command answered no JSON"}};
  return {{"ok", true}, {"value", std::move(value)}};
}

void handle_invoke(BridgeHostShell::State& state, const httplib::Request& request,
                   httplib::Response& response) {
  // Parsed without exceptions only to read the optional window field; the call itself comes from
  // parse_bridge_call.
  auto body = json::parse(request.body, nullptr, false);
  auto call = platform::parse_bridge_call(request.body);
  json answer;
  if (!call) {
    answer = {{"ok", false}, {"error", call.error().message()}};
  } else {
    // A call without a window field acts for "main".
    std::string window = "main";
    if (auto it = body.find("window"); it != body.end() && it->is_string()) window = *it;
    auto pending = std::make_shared<InvokeAnswer>();
    auto future = pending->future();
    platform::dispatch_bridge_call(
        state, state.handler, state.context.shell_operations, window, std::move(call).value(),
        [pending](platform::Result<std::string> result) { pending->settle(std::move(result)); });
    // Dropping this copy leaves the callback's copy as the only owner. If the handler discards the
    // callback unanswered, the destructor settles with an error and future.get does not wait
    // forever.
    pending.reset();
    // Blocks this server worker until the callback runs or is dropped.
    answer = answer_of(future.get());
  }
  response.set_content(platform::json_text(answer), "application/json");
}

// With "?window=LABEL" the stream is that window's page: it gets the events sent to every
// window and those sent to LABEL. Without it, every event (an observer's view).
void handle_events(const std::shared_ptr<BridgeHostShell::State>& state,
                   const httplib::Request& request, httplib::Response& response) {
  std::optional<std::string> window;
  if (request.has_param("window")) window = request.get_param_value("window");
  // The stream is opened before the response starts, so events published from here on are kept
  // even before the first read.
  auto stream = state->events.open(window);
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [state, stream, opened = false, next = std::chrono::steady_clock::time_point()](
          std::size_t, httplib::DataSink& sink) mutable {
        if (!opened) {
          // An opening comment so the client sees the stream as established at once.
          static constexpr std::string_view kHello = ": events\n\n";
          if (!sink.write(kHello.data(), kHello.size())) return false;
          opened = true;
        }
        // Paced like the desktop shell's batches; meanwhile, and while a write waits for a
        // slow reader, later events fold in the stream's outbox.
        std::this_thread::sleep_until(next);
        // Waits at most 500 ms, so a stop or a closed connection is noticed even when no events
        // arrive.
        auto batch = state->events.take(*stream, std::chrono::milliseconds(500));
        next = std::chrono::steady_clock::now() + platform::kBatchInterval;
        for (const auto& event : batch) {
          auto frame = fmt::format("data: {}\n\n", event->payload);
          // A failed write means the client has gone. Returning false ends the provider, and the
          // close callback then removes the stream.
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        if (state->events.stopped() || !sink.is_writable()) {
          sink.done();
          return false;
        }
        return true;
      },
      [state, stream](bool) { state->events.close(stream); });
}

void handle_page(BridgeHostShell::State& state, const httplib::Request& request,
                 httplib::Response& response) {
  // The asset is looked up by the raw request path. Only the content type maps the root to
  // /index.html, so the root page is served as HTML.
  auto bytes = state.context.assets.get(request.path);
  if (!bytes) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  std::string_view path = request.path == "/" ? "/index.html" : std::string_view(request.path);
  response.set_content(std::move(*bytes), std::string(platform::content_type_for(path)).c_str());
}

// Writes the server address to a .tmp file, then renames it over the target, so a reader polling
// for the file sees either no file or the whole address.
Status write_ready_file(const std::string& path, int port) {
  std::filesystem::path target(path);
  auto temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << fmt::format("http://127.0.0.1:{}", port);
    if (!out) return support::Error(fmt::format("failed to write {}", temp.string()));
  }
  std::error_code error;
  std::filesystem::rename(temp, target, error);
  if (error) return support::Error(fmt::format("failed to write {}: {}", path, error.message()));
  return {};
}

}  // namespace

// Answers what the test set through /__test/folder-dialog; cancelled until then.
class ScriptedFolderDialog : public platform::FolderDialog {
 public:
  explicit ScriptedFolderDialog(std::shared_ptr<BridgeHostShell::State> state)
      : state_(std::move(state)) {}
  // Returns the last answer set through the test route, which stays in force until changed; the
  // requested start folder is not used.
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override {
    std::lock_guard lock(state_->test_mutex);
    return state_->folder_answer;
  }

 private:
  std::shared_ptr<BridgeHostShell::State> state_;
};

// Records each address for /__test/opened instead of opening it.
class RecordingOpener : public platform::Opener {
 public:
  explicit RecordingOpener(std::shared_ptr<BridgeHostShell::State> state)
      : state_(std::move(state)) {}
  Status open_url(const std::string& url) override {
    // Also logged to stderr, so the address shows in the host's output.
    std::fprintf(stderr, "tarnvel-bridge-host: open %s\n", url.c_str());
    std::lock_guard lock(state_->test_mutex);
    state_->opened.push_back(url);
    return {};
  }

 private:
  std::shared_ptr<BridgeHostShell::State> state_;
};

void add_test_routes(const std::shared_ptr<BridgeHostShell::State>& state) {
  // Every address opened so far, as a JSON array in order.
  state->server.Get("/__test/opened", [state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state->test_mutex);
    res.set_content(platform::json_text(json(state->opened)), "application/json");
  });
  // {"answer": "/some/folder"} or {"answer": null} for a cancelled dialog.
  state->server.Post(
      "/__test/folder-dialog", [state](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body, nullptr, false);
        // Anything other than an object with a string or null answer is refused with 400 and
        // leaves the previous answer in place.
        auto answer = body.is_object() ? body.find("answer") : body.end();
        if (answer == body.end() || !(answer->is_string() || answer->is_null())) {
          res.status = 400;
          return;
        }
        std::lock_guard lock(state->test_mutex);
        state->folder_answer =
            answer->is_string() ? std::optional(answer->get<std::string>()) : std::nullopt;
        res.status = 204;
      });
}

BridgeHostShell::BridgeHostShell(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {}

BridgeHostShell::~BridgeHostShell() {
  stop();
}

std::shared_ptr<platform::FolderDialog> BridgeHostShell::folder_dialog() {
  return std::make_shared<ScriptedFolderDialog>(state_);
}

std::shared_ptr<platform::Opener> BridgeHostShell::opener() {
  return std::make_shared<RecordingOpener>(state_);
}

// memory_credentials selects an in-process store instead of the platform secret store.
std::shared_ptr<platform::CredentialStore> BridgeHostShell::credential_store() {
  if (options_.memory_credentials) return std::make_shared<test_helpers::MemoryCredentialStore>();
  return std::make_shared<platform::secret::SecretCredentialStore>();
}

Status BridgeHostShell::run(std::unique_ptr<platform::AppContext> context,
                            platform::CommandHandler handler, platform::SetupHook setup) {
  // Only a desktop context carries the windows, assets and folding this host needs; any other
  // context is refused before anything is served.
  auto* desktop = dynamic_cast<platform::DesktopContext*>(context.get());
  if (desktop == nullptr) {
    return support::Error("the application context carries no window configuration");
  }
  const Options& options = options_;
  auto state = state_;
  // The desktop part is moved out of the passed context, which is destroyed when run returns.
  state->context = std::move(*desktop);
  state->handler = std::move(handler);
  state->events.set_folding(state->context.event_folding);
  // Configured windows start visible only where their configuration says so.
  for (const auto& config : state->context.windows) {
    state->windows.push_back({config, config.visible});
  }
  // Event streams hold a worker each for as long as they are open.
  state->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  state->server.Post("/invoke",
                     [state](const httplib::Request& request, httplib::Response& response) {
                       handle_invoke(*state, request, response);
                     });
  state->server.Get("/events",
                    [state](const httplib::Request& request, httplib::Response& response) {
                      handle_events(state, request, response);
                    });
  add_test_routes(state);
  // Registered last so that the specific routes above are matched before this catch-all.
  state->server.Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
    handle_page(*state, request, response);
  });

  // setup gets an app handle before the server binds; a setup error returns at once without
  // listening.
  if (setup) TRY_VOID(setup(std::make_shared<HostAppHandle>(state)));

  // Port 0 asks for any free port and uses the one bound. A fixed port either binds or becomes -1,
  // which the check below turns into an error.
  int port = options.port == 0
                 ? state->server.bind_to_any_port("127.0.0.1")
                 : (state->server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) return support::Error(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
  if (!options.ready_file.empty()) TRY_VOID(write_ready_file(options.ready_file, port));
  std::fprintf(stderr, "tarnvel-bridge-host: listening on http://127.0.0.1:%d\n", port);
  // If stop was called during setup or binding, return without starting to listen.
  if (state->events.stopped()) return {};
  // listen_after_bind blocks until the server stops. A false result counts as an error only when
  // no stop was requested.
  if (!state->server.listen_after_bind() && !state->events.stopped()) {
    return support::Error("the server stopped unexpectedly");
  }
  return {};
}

// The event streams are stopped first, so open streams end their responses on their next pass;
// then the server is stopped.
void BridgeHostShell::stop() {
  state_->events.stop();
  state_->server.stop();
}

}  // namespace tools::bridge_host
