#pragma once
// Recording doubles of the shell's interfaces: every event and window operation is kept,
// in order, for the test to look at.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "platform/shell.hpp"

namespace test_helpers {

// One thing the shell was asked to do: an event ("emit"), or a window operation
// ("show", "hide", "focus", "minimize", "drag", "close").
struct Operation {
  std::string target;  // a window label, or "*" for the application
  std::string kind;
  std::string event;
  nlohmann::json payload;
};

class Recorder {
 public:
  void add(Operation op);
  std::vector<Operation> all() const;
  // Events of one name, wherever they were sent, in order.
  std::vector<Operation> events(const std::string& name) const;
  std::vector<Operation> of_kind(const std::string& kind) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Operation> ops_;
};

// The "launcher://progress" events recorded so far, read as progress records.
std::vector<models::DownloadProgress> progress_events(const Recorder& recorder);

class RecordingWindow final : public platform::Window {
 public:
  RecordingWindow(std::string label, std::shared_ptr<Recorder> recorder)
      : label_(std::move(label)), recorder_(std::move(recorder)) {}

  std::string label() const override { return label_; }
  platform::Status emit(std::string_view event, const nlohmann::json& payload) override;
  platform::Status show() override { return op("show"); }
  platform::Status hide() override { return op("hide"); }
  platform::Status set_focus() override { return op("focus"); }
  platform::Status minimize() override { return op("minimize"); }
  platform::Status start_dragging() override { return op("drag"); }
  platform::Status close() override { return op("close"); }

  // When set, every window operation fails with this message (events still succeed).
  std::optional<std::string> refuse_with;

 private:
  platform::Status op(const std::string& kind);
  std::string label_;
  std::shared_ptr<Recorder> recorder_;
};

class RecordingApp final : public platform::AppHandle {
 public:
  RecordingApp() : recorder_(std::make_shared<Recorder>()) {}

  platform::Status emit_all(std::string_view event, const nlohmann::json& payload) override;
  std::shared_ptr<platform::Window> get_window(std::string_view label) override;

  std::shared_ptr<RecordingWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);
  Recorder& recorder() { return *recorder_; }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RecordingWindow>, std::less<>> windows_;
};

class FakeOpener final : public platform::Opener {
 public:
  platform::Status open_url(const std::string& url) override;
  std::vector<std::string> opened() const;
  std::optional<std::string> fail_with;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Answers `answer` and records each starting folder it was given, with the thread.
class FakeFolderDialog final : public platform::FolderDialog {
 public:
  std::optional<std::string> pick_folder(
      const std::optional<std::string>& starting_folder) override;
  std::vector<std::optional<std::string>> starting_folders() const;
  std::vector<std::thread::id> threads() const;
  std::optional<std::string> answer;

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> starts_;
  std::vector<std::thread::id> threads_;
};

// A shell whose event loop is the test's function: it creates "main" (and
// "debug-console"), runs the setup hook, then calls `body` with the handler.
class FakeShell final : public platform::Shell {
 public:
  using Body = std::function<void(RecordingApp&, const platform::CommandHandler&)>;
  explicit FakeShell(Body body) : body_(std::move(body)) {}

  std::shared_ptr<platform::FolderDialog> folder_dialog() override { return dialog; }
  std::shared_ptr<platform::Opener> opener() override { return fake_opener; }
  platform::Status run(std::unique_ptr<platform::AppContext> context,
                       platform::CommandHandler handler, platform::SetupHook setup) override;

  std::shared_ptr<FakeFolderDialog> dialog = std::make_shared<FakeFolderDialog>();
  std::shared_ptr<FakeOpener> fake_opener = std::make_shared<FakeOpener>();
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::optional<std::string> fail_with;

  // What the shell saw; a test keeps a copy of the pointer to read it after `run`
  // has destroyed the shell.
  struct Seen {
    bool ran = false;
    std::unique_ptr<platform::AppContext> context;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

 private:
  Body body_;
};

// Calls a command handler and waits for its one answer; counts every answer.
struct CallResult {
  bool handled = false;
  int answers = 0;
  std::optional<platform::Result<std::string>> answer;
  bool answered_on_calling_thread = false;
};
CallResult call_and_wait(const platform::CommandHandler& handler, const std::string& name,
                         const nlohmann::json& args, const std::string& window = "main");

}  // namespace test_helpers
