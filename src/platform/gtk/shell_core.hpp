#pragma once
// Internal to the GTK shell: the windows and web views, owned by the main loop.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_context.hpp"
#include "platform/bridge.hpp"
#include "platform/event_batch.hpp"

namespace platform::gtk {

// Whether the machine has a GPU render node; without one the pages are drawn in software.
bool has_gpu_render_node();

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> listened;  // events the window's page listens to
  bool shown = false;              // mapped at least once
  // Covers the view from a hide until the page has drawn a frame after the next show: the
  // view keeps its last frame while hidden, which would show the past for a moment.
  GtkWidget* curtain = nullptr;
  PageOutbox outbox;                                      // events on their way to the page
  std::chrono::steady_clock::time_point next_batch_at{};  // not before, see kBatchInterval
  bool batch_timer = false;                               // a send is set for next_batch_at
};

class ShellCore : public ShellHost, public std::enable_shared_from_this<ShellCore> {
 public:
  ~ShellCore() override;

  // Main thread only, before the loop runs.
  Status start(DesktopContext context, CommandHandler handler);

  // Any thread.
  bool has_window(const std::string& label);
  // Queues an event for every listening page (`target` empty) or for one window's page;
  // never waits for the main loop or a page.
  void enqueue(std::string event, const nlohmann::json& payload,
               std::optional<std::string> target = {});
  // Events sent but not yet sorted into a page's outbox.
  std::size_t queued_events() const { return queue_.size(); }

  // Main thread only.
  WindowEntry* find(const std::string& label);
  // Events waiting in pages' outboxes, and batches handed over so far.
  std::size_t waiting_events();
  std::size_t waiting_bytes();
  std::size_t batches_sent() const { return batches_sent_; }
  void start_drag(const std::string& label);
  GtkWindow* main_window();
  // Hides a window; its next show draws the page's ground until the page has drawn afresh.
  void hide(const std::string& label);
  void lift_curtain(const std::string& label);

  // ShellHost, main thread only.
  std::vector<std::string> window_labels() override;
  Status listen(const std::string& window, const std::string& event) override;
  Status unlisten(const std::string& window, const std::string& event) override;
  Status emit_to(const std::string& label, const std::string& event,
                 const nlohmann::json& payload) override;
  Status show(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status create_window(const WindowConfig& config) override;

  // Called by the signal handlers.
  void on_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_window_destroyed(const std::string& label);
  void on_batch_done(WindowEntry* entry);
  void on_batch_timer(WindowEntry* entry);
  const AssetTable& assets() const { return context_.assets; }

 private:
  DesktopContext context_;
  CommandHandler handler_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> entries_;  // creation order

  void drain();
  void send_batch(WindowEntry* entry);

  EventQueue queue_;
  std::size_t batches_sent_ = 0;
  std::size_t backlog_peak_ = 0;  // largest outbox since memory was last handed back

  std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

}  // namespace platform::gtk
