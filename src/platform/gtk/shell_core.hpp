#pragma once
// Internal to the GTK shell: the windows and web views, owned by the main loop.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_context.hpp"
#include "platform/bridge.hpp"

namespace platform::gtk {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> listened;  // events the window's page listens to
  bool shown = false;              // mapped at least once
};

class ShellCore : public ShellHost, public std::enable_shared_from_this<ShellCore> {
 public:
  ~ShellCore() override;

  // Main thread only, before the loop runs.
  Status start(DesktopContext context, CommandHandler handler);

  // Any thread.
  bool has_window(const std::string& label);

  // Main thread only.
  WindowEntry* find(const std::string& label);
  void deliver(const std::string& label, const std::string& event, const std::string& payload);
  void deliver_all(const std::string& event, const std::string& payload);
  void start_drag(const std::string& label);
  GtkWindow* main_window();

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
  const AssetTable& assets() const { return context_.assets; }

 private:
  DesktopContext context_;
  CommandHandler handler_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> entries_;  // creation order

  std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

}  // namespace platform::gtk
