/*
 * Runs the windows on the main loop. start creates a web context that serves the embedded page
 * through its own scheme, then builds a toolkit window, a web view and a curtain for each
 * configured window, each kept as a WindowEntry. Pages call the back end through a reply-capable
 * message handler, whose answers travel back through PendingReply, and forward their console
 * output through a second handler. Events queued from any thread are drained at idle priority into
 * each listening page's outbox. They are sent in batches, one in flight per page, spaced by
 * kBatchInterval using a timer. In this file entries are only added: a destroyed window keeps its
 * record with a null window, which find and drain skip.
 */
#include "platform/gtk/shell_core.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/gtk/main_thread.hpp"
#include "services/launcher/log.hpp"
#include "support/memory.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kMessageHandler = "tarnvel";
// Must equal the handler name kConsoleScript looks up, or the forwarder returns at once and the
// page's console output is lost.
constexpr const char* kConsoleHandler = "tarnvel_console";

// The web view's own console output does not reach our standard streams here (it goes to
// the system journal), so the page's console lines are forwarded to the shell.
constexpr const char* kConsoleScript = R"js((() => {
  const sink = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tarnvel_console;
  if (!sink) return;
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value.stack || value);
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  };
  // One message per task: a batch of events can log thousands of lines at once.
  let pending = [];
  const flush = () => {
    const lines = pending;
    pending = [];
    try { sink.postMessage(JSON.stringify(lines)); } catch (e) {}
  };
  const send = (level, parts) => {
    if (pending.length === 0) queueMicrotask(flush);
    pending.push(level + ' ' + parts.map(text).join(' '));
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { original(...args); send(level, args); };
  }
  window.addEventListener('error', (event) =>
    send('error', [`${event.message} (${event.filename}:${event.lineno})`]));
  window.addEventListener('unhandledrejection', (event) =>
    send('error', ['unhandled rejection:', event.reason]));
})();)js";

using services::launcher::log_debug;

// One pending answer to a page call. The reply may come from any thread; the answer
// itself is given on the main loop. A call nobody answered is rejected rather than left
// hanging for ever.
class PendingReply {
 public:
  // Takes its own references to the reply and the script context, so both stay valid until the
  // work posted by send has answered and released them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // If every copy of the reply closure is dropped unanswered, the page still gets an error, so its
  // pending call settles.
  ~PendingReply() {
    if (!answered_.exchange(true)) send(support::Error("the command gave no answer"));
  }

  void answer(Result<std::string> result) {
    // exchange lets the first answer win; any later call, from any thread, does nothing.
    if (answered_.exchange(true)) return;
    send(std::move(result));
  }

 private:
  void send(Result<std::string> result) {
    // The references are released inside the posted work, after the answer, not in the destructor.
    // The object may be destroyed on a worker thread before the main loop runs this.
    post_to_main([reply = reply_, context = context_, result = std::move(result)] {
      if (result) {
        // A success reaches the page as a string value holding the result text; a failure reaches
        // it as an error carrying the message.
        JSCValue* value = jsc_value_new_string(context, result->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().message().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // The handler was connected with the window's entry as user data. The core is found on the view,
  // where new_web_view stored it.
  auto* entry = static_cast<WindowEntry*>(data);
  auto* core = static_cast<ShellCore*>(g_object_get_data(G_OBJECT(entry->view), "tarnvel-core"));
  if (core == nullptr) return FALSE;
  core->on_message(*entry, value, reply);
  // TRUE tells WebKit the reply will be given, here later through PendingReply. Without a core on
  // the view, the message is left unhandled.
  return TRUE;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> bytes;
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  // Files are served only for page addresses. Any other URI, or a missing file, ends in a
  // not-found error.
  if (uri != nullptr && is_page_address(uri)) bytes = core->assets().get(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The root is typed as index.html: for example, '' or '/' gets the type for /index.html, while
  // '/app.js' gets its own.
  auto content_type =
      std::string(content_type_for(path.empty() || path == "/" ? "/index.html" : path));
  auto size = static_cast<gint64>(bytes->size());
  // The bytes move to the heap and GBytes owns them through the free function, so the stream can
  // outlive this call. The unrefs below drop only this function's references.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

bool allowed_navigation(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  // Besides page addresses, only the two empty documents pass; a null URI is refused.
  return is_page_address(text) || text == "about:blank" || text == "about:srcdoc";
}

// The web view stays on the embedded page: navigations elsewhere and new windows are
// refused (links leave through the open_external command).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New-window requests are refused even when they point at a page address. TRUE marks the
    // decision as taken here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_navigation(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log_debug(fmt::format(
          "[launcher.shell] refused {} to {} in window {}",
          type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new window" : "navigation",
          uri ? uri : "(none)", entry->label));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Other decision types keep WebKit's default handling.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto* core = static_cast<ShellCore*>(g_object_get_data(G_OBJECT(entry->view), "tarnvel-core"));
  std::string label = entry->label;
  // A null window marks the entry as dead for find, drain and send_batch; the entry record itself
  // stays.
  entry->window = nullptr;
  // With a batch in flight, clearing waits for on_batch_done, which sees the null window and
  // clears the outbox then.
  if (!entry->outbox.in_flight()) entry->outbox.clear();
  if (core != nullptr) core->on_window_destroyed(label);
}

// The page's own dark ground, for the window and its view until the page has painted: the
// toolkit's and the web view's defaults are light, and would flash white at every start.
void paint_page_ground(GtkWidget* window, WebKitWebView* view) {
  const GdkRGBA ground{5 / 255.0, 3 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &ground);
  GtkCssProvider* css = gtk_css_provider_new();
  // The CSS colour gives the toolkit window the same ground as the view colour set above.
  gtk_css_provider_load_from_data(css, "window { background-color: #05030b; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Paints the whole curtain in the page ground; returning TRUE stops further draw handlers.
gboolean draw_ground(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 5 / 255.0, 3 / 255.0, 11 / 255.0);
  cairo_paint(cr);
  return TRUE;
}

// The core is held weakly, so a callback after shutdown does nothing. The label is looked up again
// instead of keeping an entry pointer.
struct CurtainCall {
  std::weak_ptr<ShellCore> core;
  std::string label;
};

// A few animation frames after the show: the page has handled its visibility change in
// the first, and the web view draws a frame only once the window has shown the one before,
// so by the fourth the window holds what the page shows now.
constexpr const char* kAfterNextFrames =
    "return new Promise(done => { let left = 4; const next = () => --left ? "
    "requestAnimationFrame(next) : done(true); requestAnimationFrame(next); });";
// A page that cannot draw (busy, or gone) must not keep the window dark for long.
constexpr guint kCurtainLimitMs = 1500;

void on_frames_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  // The call record is freed whatever the result, and a failed script still lifts the curtain.
  std::unique_ptr<CurtainCall> call(static_cast<CurtainCall*>(data));
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, nullptr);
  if (value != nullptr) g_object_unref(value);
  if (auto core = call->core.lock()) core->lift_curtain(call->label);
}

// Whichever fires first, the frame script or this timeout, lifts the curtain. The later one finds
// it already hidden. Each owns its own CurtainCall.
gboolean on_curtain_limit(gpointer data) {
  std::unique_ptr<CurtainCall> call(static_cast<CurtainCall*>(data));
  if (auto core = call->core.lock()) core->lift_curtain(call->label);
  return G_SOURCE_REMOVE;
}

void on_map(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Any map counts as seen, even with no curtain up, and that keeps the application alive in
  // on_window_destroyed.
  entry->shown = true;
  // Only a curtain raised by hide needs lifting. At the first show the curtain was never shown,
  // because of no_show_all.
  if (entry->curtain == nullptr || !gtk_widget_get_visible(entry->curtain)) return;
  auto* core = static_cast<ShellCore*>(g_object_get_data(G_OBJECT(entry->view), "tarnvel-core"));
  if (core == nullptr) return;
  webkit_web_view_call_async_javascript_function(
      entry->view, kAfterNextFrames, -1, nullptr, nullptr, nullptr, nullptr, on_frames_drawn,
      new CurtainCall{core->weak_from_this(), entry->label});
  g_timeout_add(kCurtainLimitMs, on_curtain_limit,
                new CurtainCall{core->weak_from_this(), entry->label});
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  log_debug(fmt::format("[launcher.shell] web process of window {} ended (reason {})", entry->label,
                        static_cast<int>(reason)));
}

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const char* current = webkit_web_view_get_uri(entry->view);
  // Console lines are taken only while the view is on a page address.
  if (current == nullptr || !is_page_address(current)) return;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // Parsed without exceptions. Anything that is not a JSON array is written as one raw line, and
  // inside an array non-string items are skipped.
  auto lines = nlohmann::json::parse(text ? text : "", nullptr, false);
  std::string out;
  if (lines.is_array()) {
    for (const auto& line : lines) {
      if (line.is_string())
        out += fmt::format("[page {}] {}\n", entry->label, line.get<std::string>());
    }
  } else {
    out = fmt::format("[page {}] {}\n", entry->label, text ? text : "");
  }
  // All lines of one message go out in a single write.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  g_free(text);
}

Status not_found(const std::string& label) {
  return support::Error(fmt::format("window {} not found", label));
}

}  // namespace

// Without a GPU render node, WebKit's composited drawing runs on GL emulated by the CPU
// (llvmpipe): every frame of the progress card then costs shader compilation and
// software rasterisation, and under a busy install the page falls seconds behind. Such a
// machine draws the page directly instead; a machine with a GPU keeps WebKit's default.
// Looked up once: every window asks twice (its drawing and its page's mark).
bool has_gpu_render_node() {
  // Computed once, by the static's thread-safe initialisation. A missing or unreadable /dev/dri
  // counts as no render node, because the error ends the loop.
  static const bool found = [] {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
      // Only entries named renderD… count; other device nodes do not.
      if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

ShellCore::~ShellCore() {
  // Releases the reference taken in start; the pointer is null if start never ran.
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Status ShellCore::start(DesktopContext context, CommandHandler handler) {
  context_ = std::move(context);
  handler_ = std::move(handler);
  // The environment variable set to exactly 1 selects a context that keeps no web data on disk.
  const char* ephemeral = std::getenv("TARNVEL_EPHEMERAL_WEB_DATA");
  web_context_ = (ephemeral != nullptr && std::string_view(ephemeral) == "1")
                     ? webkit_web_context_new_ephemeral()
                     : webkit_web_context_new();
  // The page scheme is registered before any view exists. It is marked secure and CORS-enabled, so
  // pages on it count as a secure origin.
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(),
                                         on_app_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kPageScheme).c_str());
  auto windows = context_.windows;
  // The first window that fails stops start with its error; windows already made stay.
  for (const auto& config : windows) TRY_VOID(create_window(config));
  return {};
}

bool ShellCore::has_window(const std::string& label) {
  std::lock_guard lock(labels_mutex_);
  // labels_ mirrors the live windows for other threads under the mutex, while entries_ is touched
  // on the main loop only.
  return labels_.contains(label);
}

WindowEntry* ShellCore::find(const std::string& label) {
  for (auto& entry : entries_) {
    // Destroyed entries stay in the list with a null window and are skipped. So a label can be
    // found again once create_window makes a new window with it.
    if (entry->window != nullptr && entry->label == label) return entry.get();
  }
  return nullptr;
}

GtkWindow* ShellCore::main_window() {
  auto* entry = find("main");
  return entry ? GTK_WINDOW(entry->window) : nullptr;
}

void ShellCore::enqueue(std::string event, const nlohmann::json& payload,
                        std::optional<std::string> target) {
  // Only the push that wakes an idle queue posts a drain. Later pushes ride on that drain, so one
  // drain waits on the main loop however many threads push.
  bool drain_now =
      queue_.push({std::move(event), json_text(payload), std::move(target), event_seq(payload)});
  if (!drain_now) return;
  std::weak_ptr<ShellCore> weak = weak_from_this();
  // Posted below painting priority, so a flood of events never holds off a redraw. The weak
  // pointer makes a drain after shutdown do nothing.
  post_to_main_idle([weak] {
    if (auto core = weak.lock()) core->drain();
  });
}

void ShellCore::drain() {
  // The events are shared pointers, so one event bound for several pages sits in each outbox
  // without being copied.
  auto events = queue_.take_all();
  for (auto& event : events) {
    for (auto& entry : entries_) {
      if (entry->window == nullptr) continue;
      // A targeted event reaches only its window, and only if that page listens for the name. An
      // event nobody listens for is dropped here.
      if (event->target && *event->target != entry->label) continue;
      if (!entry->listened.contains(event->name)) continue;
      entry->outbox.add(event);
    }
  }
  events.clear();
  for (auto& entry : entries_) {
    // The largest outbox of this burst is remembered, so on_batch_done can tell when a large burst
    // has fully drained.
    backlog_peak_ = std::max(backlog_peak_, entry->outbox.waiting());
    send_batch(entry.get());
  }
}

namespace {

// Holds the entry's raw pointer. entries_ holds unique_ptrs, so the address stays put when the
// vector grows, and the weak core guards against the core being gone.
struct BatchCall {
  std::weak_ptr<ShellCore> core;
  WindowEntry* entry;
};

// The page's bridge takes the whole batch in one task, so it renders once per batch.
constexpr const char* kDeliverBatch =
    "return window.__deliverBatch ? window.__deliverBatch(events) : 0;";

void on_batch_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchCall> call(static_cast<BatchCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  // Errors are only logged. The batch counts as done either way, so a page whose script failed
  // still gets the next batch.
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log_debug(fmt::format("[launcher.shell] event batch for window {} failed: {}",
                          call->entry->label, error->message));
    g_error_free(error);
  }
  if (auto core = call->core.lock()) core->on_batch_done(call->entry);
}

gboolean on_batch_due(gpointer data) {
  std::unique_ptr<BatchCall> call(static_cast<BatchCall*>(data));
  if (auto core = call->core.lock()) core->on_batch_timer(call->entry);
  return G_SOURCE_REMOVE;
}

}  // namespace

void ShellCore::send_batch(WindowEntry* entry) {
  if (entry->window == nullptr || entry->view == nullptr) return;
  // Keeps one call per page at a time: nothing is sent while a batch is in flight, when nothing
  // waits, or while a timer is already armed, which would otherwise be doubled.
  if (entry->outbox.in_flight() || entry->outbox.waiting() == 0 || entry->batch_timer) return;
  const auto now = std::chrono::steady_clock::now();
  // For example, a batch sent at 100 ms sets next_batch_at to 116. An event at 105 then arms a
  // timer for 11 ms, and whatever arrives meanwhile is folded into that batch.
  if (now < entry->next_batch_at) {
    // Rounded up, so the timer never fires before next_batch_at and finds itself early again.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(entry->next_batch_at - now).count();
    entry->batch_timer = true;
    g_timeout_add(static_cast<guint>(wait), on_batch_due, new BatchCall{weak_from_this(), entry});
    return;
  }
  auto batch = entry->outbox.next_batch();
  // When next_batch yields nothing, neither the interval nor the counter moves.
  if (!batch) return;
  entry->next_batch_at = now + kBatchInterval;
  ++batches_sent_;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The batch text is passed as one string argument named events, the name kDeliverBatch reads.
  // The page receives it as a string, not as parsed JSON.
  g_variant_builder_add(&builder, "{sv}", "events", g_variant_new_string(batch->c_str()));
  // The web view reads the arguments but does not take a floating reference over: held and
  // dropped here, or every batch (the whole text, twice) would stay for the process's life.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  // The completion callback, whether the script succeeds or not, is what ends the in-flight state
  // through on_batch_done.
  webkit_web_view_call_async_javascript_function(entry->view, kDeliverBatch, -1, arguments, nullptr,
                                                 nullptr, nullptr, on_batch_finished,
                                                 new BatchCall{weak_from_this(), entry});
  g_variant_unref(arguments);
}

void ShellCore::on_batch_timer(WindowEntry* entry) {
  // Cleared before send_batch, whose guard would otherwise refuse to send.
  entry->batch_timer = false;
  send_batch(entry);
}

void ShellCore::on_batch_done(WindowEntry* entry) {
  // Marked done first, so send_batch can go on with whatever accumulated during the call.
  entry->outbox.batch_done();
  // The window died while this batch was out, and on_destroy left clearing the outbox for this
  // point.
  if (entry->window == nullptr) {
    entry->outbox.clear();
    return;
  }
  send_batch(entry);
  // Memory is released only after a burst in which some outbox reached kBatchMaxEvents, and only
  // once every outbox is empty. A peak of 1500 never triggers it.
  if (backlog_peak_ < kBatchMaxEvents || waiting_events() != 0) return;
  // A burst is over: hand its memory back rather than keep the peak for the process's life.
  backlog_peak_ = 0;
  support::memory::release_free_memory_soon();
}

std::size_t ShellCore::waiting_events() {
  std::size_t waiting = 0;
  for (const auto& entry : entries_) waiting += entry->outbox.waiting();
  return waiting;
}

std::size_t ShellCore::waiting_bytes() {
  std::size_t bytes = 0;
  for (const auto& entry : entries_) bytes += entry->outbox.waiting_bytes();
  return bytes;
}

void ShellCore::start_drag(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return;
  GdkWindow* gdk_window = gtk_widget_get_window(entry->window);
  if (gdk_window == nullptr) return;
  // The page's mouse press is not the current GTK event, so start from the pointer.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 and the pointer's screen position start the window manager's move.
  gtk_window_begin_move_drag(GTK_WINDOW(entry->window), 1, x, y, GDK_CURRENT_TIME);
}

std::vector<std::string> ShellCore::window_labels() {
  std::vector<std::string> labels;
  for (const auto& entry : entries_) {
    if (entry->window != nullptr) labels.push_back(entry->label);
  }
  return labels;
}

Status ShellCore::listen(const std::string& window, const std::string& event) {
  auto* entry = find(window);
  if (entry == nullptr) return not_found(window);
  // Delivery checks only whether the name is present, so listening twice is the same as listening
  // once.
  entry->listened.insert(event);
  return {};
}

Status ShellCore::unlisten(const std::string& window, const std::string& event) {
  auto* entry = find(window);
  if (entry == nullptr) return not_found(window);
  entry->listened.erase(event);
  return {};
}

Status ShellCore::emit_to(const std::string& label, const std::string& event,
                          const nlohmann::json& payload) {
  if (find(label) == nullptr) return not_found(label);
  // Checked here, but the event still passes through the queue, so it keeps its order with events
  // pushed from other threads.
  enqueue(event, payload, label);
  return {};
}

Status ShellCore::show(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return not_found(label);
  gtk_widget_show(entry->window);
  return {};
}

void ShellCore::hide(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return;
  gtk_widget_hide(entry->window);
  // Hiding raises the curtain, so the next map shows the page ground instead of the last stale
  // frame until on_map has seen fresh frames drawn.
  if (entry->curtain != nullptr) gtk_widget_show(entry->curtain);
}

void ShellCore::lift_curtain(const std::string& label) {
  auto* entry = find(label);
  if (entry != nullptr && entry->curtain != nullptr) gtk_widget_hide(entry->curtain);
}

Status ShellCore::set_focus(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return not_found(label);
  gtk_window_present(GTK_WINDOW(entry->window));
  return {};
}

Status ShellCore::set_title(const std::string& label, const std::string& title) {
  auto* entry = find(label);
  if (entry == nullptr) return not_found(label);
  gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
  return {};
}

namespace {

void add_document_start_script(WebKitUserContentManager* content, const char* source) {
  // Injected into the top frame only and before any page script, so these globals exist when the
  // page's own code starts.
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// What the page finds before its own script runs: the label of its window, how it is
// drawn, the console forwarder and the two message channels to the shell.
WebKitUserContentManager* new_content_manager(const std::string& label, WindowEntry* entry) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Without a GPU the page is drawn in software (see `has_gpu_render_node`); it tells the
  // page, which then holds its endless decorations still.
  // The window benchmark asks the page to count what it showed (TARNVEL_BENCH_PROBE=1).
  const char* probe = std::getenv("TARNVEL_BENCH_PROBE");
  // The label is written as a JSON string literal, so whatever characters it holds still form a
  // valid script.
  const auto label_script = fmt::format(
      "window.__TARNVEL_WINDOW__ = {};{}{}", nlohmann::json(label).dump(),
      has_gpu_render_node() ? "" : " window.__TARNVEL_RENDERING__ = 'software';",
      probe != nullptr && std::string_view(probe) == "1" ? " window.__TARNVEL_BENCH__ = true;"
                                                         : "");
  add_document_start_script(content, label_script.c_str());
  add_document_start_script(content, kConsoleScript);
  webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
  g_signal_connect(content, fmt::format("script-message-received::{}", kConsoleHandler).c_str(),
                   G_CALLBACK(on_console_message), entry);
  // Commands go through this reply-capable handler; the console handler takes messages without
  // replying.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content,
                   fmt::format("script-message-with-reply-received::{}", kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), entry);
  return content;
}

// Takes over `content`. The view finds its shell through "tarnvel-core".
WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content,
                            ShellCore* core, WindowEntry* entry) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  // The view now holds the content manager, and this drops the reference the caller passed in.
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view), "tarnvel-core", core);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry);
  return view;
}

GtkWidget* new_toplevel(const WindowConfig& config, WebKitWebView* view) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.resizable) {
    gtk_window_set_default_size(window, config.width, config.height);
  } else {
    // A window the user cannot resize takes the size of its content.
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
  }
  return widget;
}

// A transparent window is see-through only where the screen composites; everywhere else
// it shows the page's ground until the page has drawn.
void set_window_ground(GtkWidget* window, WebKitWebView* view, bool transparent) {
  // Both an RGBA visual and a compositing screen are required; otherwise the window falls back to
  // the opaque page ground.
  if (transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      return;
    }
  }
  paint_page_ground(window, view);
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  // The buffer must be exactly size×size×4 bytes: a 32 px icon needs 4096. Any other length, or a
  // non-positive size, leaves the default icon.
  if (icon.size <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.size) * icon.size * 4) {
    return;
  }
  // Each row is size×4 bytes long, with alpha and 8 bits per channel.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size,
                               icon.size * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The view fills the window; the curtain above it stays hidden until the window is hidden.
void add_view_under_curtain(WindowEntry& entry) {
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(entry.view));
  entry.curtain = gtk_drawing_area_new();
  // no_show_all keeps the curtain out of any show over the window tree, so only hide's explicit
  // show raises it.
  gtk_widget_set_no_show_all(entry.curtain, TRUE);
  g_signal_connect(entry.curtain, "draw", G_CALLBACK(draw_ground), nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), entry.curtain);
  gtk_container_add(GTK_CONTAINER(entry.window), layers);
  gtk_widget_show(layers);
}

void show_or_realize(const WindowEntry& entry, const WindowConfig& config) {
  if (config.visible) {
    gtk_widget_show(entry.window);
    if (config.focus) gtk_window_present(GTK_WINDOW(entry.window));
  } else {
    // Created but not shown: it exists (and its page runs) until the page shows it.
    gtk_widget_realize(entry.window);
  }
}

}  // namespace

Status ShellCore::create_window(const WindowConfig& config) {
  // Only a live window blocks the label; the entry of a destroyed window may share it.
  if (find(config.label) != nullptr) {
    return support::Error(fmt::format("a window with label {} already exists", config.label));
  }
  // The address is worked out before anything is built, so a bad URL leaves nothing behind.
  TRY(auto address, page_address(config.url));

  auto entry = std::make_unique<WindowEntry>();
  entry->label = config.label;
  // Each page folds its waiting events by the configuration's rules.
  entry->outbox = PageOutbox(kBatchMaxEvents, kBatchMaxBytes, context_.event_folding);
  // The raw pointer is taken before the entry moves into entries_. The signal and message handlers
  // keep it as their user data.
  WindowEntry* raw = entry.get();
  raw->view = new_web_view(web_context_, new_content_manager(config.label, raw), this, raw);
  raw->window = new_toplevel(config, raw->view);
  set_window_ground(raw->window, raw->view, config.transparent);
  set_window_icon(GTK_WINDOW(raw->window), context_.icon);
  add_view_under_curtain(*raw);
  g_signal_connect(raw->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(raw->window, "map", G_CALLBACK(on_map), raw);

  // Other threads see the label only after the widgets and handlers exist.
  entries_.push_back(std::move(entry));
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }

  // The page starts loading before the window is shown, and it loads even when the window stays
  // hidden.
  webkit_web_view_load_uri(raw->view, address.c_str());
  gtk_widget_show(GTK_WIDGET(raw->view));
  show_or_realize(*raw, config);
  return {};
}

void ShellCore::on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* current = webkit_web_view_get_uri(entry.view);
  // The reply object is made first, so every path below answers the page, including the refusal.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply answer = [pending](Result<std::string> result) { pending->answer(std::move(result)); };
  // Only a view that is showing a page address may call commands.
  if (current == nullptr || !is_page_address(current)) {
    log_debug(fmt::format("[launcher.shell] ignored a bridge call from {} in window {}",
                          current ? current : "(none)", entry.label));
    answer(support::Error("not allowed"));
    return;
  }
  char* text = jsc_value_to_string(value);
  auto call = parse_bridge_call(text ? text : "");
  g_free(text);
  if (!call) {
    answer(std::move(call).error());
    return;
  }
  // The answer closure is handed on. If it is dropped unanswered, PendingReply's destructor
  // answers with an error.
  dispatch_bridge_call(*this, handler_, context_.shell_operations, entry.label,
                       std::move(call).value(), std::move(answer));
}

void ShellCore::on_window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex_);
    // Removed first, so other threads stop finding the label before the quit decision.
    labels_.erase(label);
  }
  // The application ends when no window is left that the user has seen: a window that
  // was never shown (the debug console) does not keep it running unseen, while a window
  // hidden for a while (the launcher during a game) does.
  for (const auto& entry : entries_) {
    // on_destroy nulled this window before calling here, so the closing window never keeps the
    // application running.
    if (entry->window != nullptr && entry->shown) return;
  }
  gtk_main_quit();
}

}  // namespace platform::gtk
