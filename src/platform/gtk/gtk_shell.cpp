/*
 * Implements the GTK shell on top of a shared ShellCore. run initialises the toolkit, marks the
 * main thread, has the core build the configured windows, gives the setup hook an application
 * handle and then enters gtk_main. The handles given to the back end may be used from any thread:
 * they check only the mutex-guarded label set, then either queue an event or post the window work
 * to the main loop. The test helpers run script in a page and read the event counters.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/gtk/folder_dialog.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/shell_core.hpp"
#include "platform/secret/secret_store.hpp"

namespace platform::gtk {

namespace {

// A window as the back end sees it: every request is forwarded to the main loop.
class GtkWindowHandle : public Window {
 public:
  GtkWindowHandle(std::shared_ptr<ShellCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  // Like the application's handle, a window's handle reaches every listener of the name
  // (the page's own emit_to is the one that targets a single window).
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    // has_window reads the mutex-guarded label set, so this check holds from a worker thread. If
    // the window closes before the event is sorted, drain finds no live entry for it.
    if (!core_->has_window(label_)) {
      return support::Error(fmt::format("window {} not found", label_));
    }
    // No target is passed, so the event reaches every window listening for the name, not only this
    // one.
    core_->enqueue(std::string(event), payload);
    return {};
  }
  Status show() override {
    return on_window([](ShellCore& core, const std::string& label) { (void)core.show(label); });
  }
  Status hide() override {
    return on_window([](ShellCore& core, const std::string& label) { core.hide(label); });
  }
  Status set_focus() override {
    return on_window(
        [](ShellCore& core, const std::string& label) { (void)core.set_focus(label); });
  }
  Status minimize() override {
    return on_window([](ShellCore& core, const std::string& label) {
      // find returns null if the window was destroyed between posting and running, and the work
      // then does nothing.
      if (auto* entry = core.find(label)) gtk_window_iconify(GTK_WINDOW(entry->window));
    });
  }
  Status start_dragging() override {
    return on_window([](ShellCore& core, const std::string& label) { core.start_drag(label); });
  }
  Status close() override {
    return on_window([](ShellCore& core, const std::string& label) {
      if (auto* entry = core.find(label)) gtk_window_close(GTK_WINDOW(entry->window));
    });
  }

 private:
  template <class F>
  Status on_window(F work) {
    // The label is checked now, on the caller's thread. The posted work holds the core by value,
    // which keeps it alive until it runs, and looks the window up again on the main loop.
    if (!core_->has_window(label_)) {
      return support::Error(fmt::format("window {} not found", label_));
    }
    post_to_main([core = core_, label = label_, work = std::move(work)] { work(*core, label); });
    return {};
  }

  std::shared_ptr<ShellCore> core_;
  std::string label_;
};

class GtkAppHandle : public AppHandle {
 public:
  explicit GtkAppHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  Status emit_all(std::string_view event, const nlohmann::json& payload) override {
    core_->enqueue(std::string(event), payload);
    return {};
  }

  // Each call makes a new handle. Null means no window of that label is open at this moment.
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::string name(label);
    if (!core_->has_window(name)) return nullptr;
    return std::make_shared<GtkWindowHandle>(core_, std::move(name));
  }

 private:
  std::shared_ptr<ShellCore> core_;
};

}  // namespace

GtkShell::GtkShell() : core_(std::make_shared<ShellCore>()) {}

GtkShell::~GtkShell() = default;

std::shared_ptr<FolderDialog> GtkShell::folder_dialog() {
  // This holds only a weak reference: a dialog used after the core is gone opens without a parent
  // window.
  std::weak_ptr<ShellCore> core = core_;
  return std::make_shared<GtkFolderDialog>([core]() -> GtkWindow* {
    auto strong = core.lock();
    return strong ? strong->main_window() : nullptr;
  });
}

std::shared_ptr<CredentialStore> GtkShell::credential_store() {
  return std::make_shared<secret::SecretCredentialStore>();
}

Status GtkShell::run(std::unique_ptr<AppContext> context, CommandHandler handler, SetupHook setup) {
  // Any other context type is refused before the display is touched.
  auto* desktop = dynamic_cast<DesktopContext*>(context.get());
  if (desktop == nullptr) {
    return support::Error("the application context carries no window configuration");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return support::Error("cannot open the display");
  }
  // Marked before any window exists, so on_main_thread is true from the first callback on.
  mark_main_thread();
  TRY_VOID(core_->start(std::move(*desktop), std::move(handler)));
  if (setup) TRY_VOID(setup(std::make_shared<GtkAppHandle>(core_)));
  gtk_main();
  return {};
}

void GtkShell::run_in_page(const std::string& label, const std::string& body,
                           std::function<void(Result<std::string>)> done) {
  auto* entry = core_->find(label);
  if (entry == nullptr) {
    done(support::Error(fmt::format("window {} not found", label)));
    return;
  }
  using Done = std::function<void(Result<std::string>)>;
  // The callback is boxed on the heap and passed as user data. The completion callback takes it
  // back into a unique_ptr, so it is freed once, on success or on error.
  webkit_web_view_call_async_javascript_function(
      entry->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*callback)(support::Error(message));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        // When no JSON text comes back, the result is the literal text null.
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*callback)(text);
      },
      new Done(std::move(done)));
}

GtkShell::EventStats GtkShell::event_stats() {
  return {core_->queued_events(), core_->waiting_events(), core_->batches_sent(),
          core_->waiting_bytes()};
}

std::unique_ptr<Shell> make_shell() {
  return std::make_unique<GtkShell>();
}

}  // namespace platform::gtk
