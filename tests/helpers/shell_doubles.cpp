/*
 * Implements the recording shell doubles. Windows and the app append each emit or window operation
 * to one shared Recorder, whose mutex keeps a single order across threads, and the query functions
 * return filtered copies of that list. FakeShell::run records that it ran and its context, then
 * either fails early or creates the "main" and "debug-console" windows, runs the setup hook and
 * hands the app and handler to the test's body. call_and_wait drives a command handler through its
 * answer callback and reports how many answers came, and on which thread.
 */
#include "helpers/shell_doubles.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace test_helpers {

std::vector<models::DownloadProgress> progress_events(const Recorder& recorder) {
  std::vector<models::DownloadProgress> out;
  // Payloads are read back in recording order; every recorded progress event is expected to read
  // as a progress record.
  for (const auto& op : recorder.events("launcher://progress")) {
    out.push_back(support::json::read_value<models::DownloadProgress>(op.payload).value());
  }
  return out;
}

void Recorder::add(Operation op) {
  std::lock_guard lock(mutex_);
  ops_.push_back(std::move(op));
}

std::vector<Operation> Recorder::all() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

std::vector<Operation> Recorder::events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Operation> out;
  for (const auto& op : ops_)
    if (op.kind == "emit" && op.event == name) out.push_back(op);
  return out;
}

std::vector<Operation> Recorder::of_kind(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Operation> out;
  for (const auto& op : ops_)
    if (op.kind == kind) out.push_back(op);
  return out;
}

void Recorder::clear() {
  std::lock_guard lock(mutex_);
  ops_.clear();
}

platform::Status RecordingWindow::emit(std::string_view event, const nlohmann::json& payload) {
  // A payload the shell could not serialise would throw here, as it would in the shell.
  (void)payload.dump();
  recorder_->add({label_, "emit", std::string(event), payload});
  return {};
}

platform::Status RecordingWindow::op(const std::string& kind) {
  // A refused operation returns before recording, so it never appears in the Recorder.
  if (refuse_with) return support::Error(*refuse_with);
  recorder_->add({label_, kind, {}, nullptr});
  return {};
}

platform::Status RecordingApp::emit_all(std::string_view event, const nlohmann::json& payload) {
  (void)payload.dump();
  recorder_->add({"*", "emit", std::string(event), payload});
  return {};
}

std::shared_ptr<platform::Window> RecordingApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The map's std::less<> lets the string_view label be looked up without building a string; an
  // unknown or removed label yields nullptr.
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::shared_ptr<RecordingWindow> RecordingApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = std::make_shared<RecordingWindow>(label, recorder_);
  // Adding a label that is already present replaces the earlier window in the map; every window
  // shares this app's recorder.
  windows_[label] = w;
  return w;
}

void RecordingApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

platform::Status FakeOpener::open_url(const std::string& url) {
  // A failing opener returns before recording, so opened() lists only the URLs that succeeded.
  if (fail_with) return support::Error(*fail_with);
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

platform::Status FakeShell::run(std::unique_ptr<platform::AppContext> ctx,
                                platform::CommandHandler handler, platform::SetupHook setup) {
  // seen is filled before the failure check, so a test can read that run was reached, and the
  // context, even when run fails.
  seen->ran = true;
  seen->context = std::move(ctx);
  if (fail_with) return support::Error(*fail_with);
  app->add_window("main");
  app->add_window("debug-console");
  // A failing setup hook ends run with its status, and the body never runs.
  platform::Status st = setup(app);
  if (!st.ok()) return st;
  if (body_) body_(*app, handler);
  return {};
}

CallResult call_and_wait(const platform::CommandHandler& handler, const std::string& name,
                         const nlohmann::json& args, const std::string& window) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    std::optional<platform::Result<std::string>> answer;
    std::thread::id thread;
  };
  // Held by shared_ptr because the callback captures it and may fire after this function has
  // returned, e.g. once the 30-second wait has given up.
  auto shared = std::make_shared<Shared>();
  CallResult out;
  out.handled = handler(name, args, window, [shared](platform::Result<std::string> r) {
    std::lock_guard lock(shared->mutex);
    ++shared->answers;
    // Only the first answer and its thread are kept; later ones are only counted, so a test can
    // detect repeats.
    if (!shared->answer) {
      shared->answer.emplace(std::move(r));
      shared->thread = std::this_thread::get_id();
    }
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (out.handled) {
    // Bounded so a lost answer fails the test instead of hanging it.
    shared->cv.wait_for(lock, std::chrono::seconds(30), [&] { return shared->answers > 0; });
    // Give a wrongly repeated answer the chance to show up.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
  }
  out.answers = shared->answers;
  out.answer = shared->answer;
  // True when the handler answered on this thread, for instance from inside the handler call
  // itself.
  out.answered_on_calling_thread =
      shared->answers > 0 && shared->thread == std::this_thread::get_id();
  return out;
}

std::optional<std::string> FakeFolderDialog::pick_folder(
    const std::optional<std::string>& starting_folder) {
  std::lock_guard lock(mutex_);
  starts_.push_back(starting_folder);
  threads_.push_back(std::this_thread::get_id());
  return answer;
}

std::vector<std::optional<std::string>> FakeFolderDialog::starting_folders() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<std::thread::id> FakeFolderDialog::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace test_helpers
