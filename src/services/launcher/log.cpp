#include "services/launcher/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "state.hpp"
#include "storage.hpp"
#include "support/debug_format.hpp"
#include "support/json/codec.hpp"
#include "support/text.hpp"

namespace services::launcher {

namespace {

constexpr std::string_view kMainWindow = "main";

// The number of the last progress record sent. Shared by every state of the process, so
// numbers never repeat even when a test builds several.
std::atomic<std::uint64_t> g_progress_seq{0};

// Set once and never freed: lines may be logged from any thread until the process ends,
// and readers take no lock.
std::atomic<std::shared_ptr<platform::AppHandle>*> g_emitter{nullptr};

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Events carry valid UTF-8 only, so a record built from foreign bytes cannot break one.
models::DownloadProgress sanitized(const models::DownloadProgress& r) {
  using support::text::to_valid_utf8;
  models::DownloadProgress out = r;
  out.stage = to_valid_utf8(r.stage);
  if (r.detail) out.detail = to_valid_utf8(*r.detail);
  if (r.speed) out.speed = to_valid_utf8(*r.speed);
  return out;
}

// Sends the events through "main" (when it exists) and then through the application.
// The shell delivers each to every listener of its name, so while "main" exists a
// listener gets each one twice.
void emit_through_main_and_app(const state::App& app,
                               std::initializer_list<std::string_view> events,
                               const nlohmann::json& payload) {
  if (!app.shell) return;
  try {
    if (auto main = app.shell->get_window(kMainWindow)) {
      for (auto event : events) (void)main->emit(event, payload);
    }
  } catch (...) {
  }
  for (auto event : events) {
    try {
      (void)app.shell->emit_all(event, payload);
    } catch (...) {
    }
  }
}

}  // namespace

void log_debug(std::string_view message) {
  const std::string text = support::text::to_valid_utf8(message);
  // Leading white space (Unicode's) is skipped only to look for the bracket.
  const std::string line =
      support::text::trim(text).starts_with('[') ? text : "[launcher.service] " + text;
  write_stderr(line + "\n");
  (void)storage::append_log_line(line);
  if (auto* emitter = g_emitter.load(std::memory_order_acquire)) {
    try {
      (void)(*emitter)->emit_all(kLogEvent, nlohmann::json(line));
    } catch (...) {
    }
  }
}

void set_log_emitter(std::shared_ptr<platform::AppHandle> app) {
  auto* cell = new std::shared_ptr<platform::AppHandle>(std::move(app));
  std::shared_ptr<platform::AppHandle>* expected = nullptr;
  if (!g_emitter.compare_exchange_strong(expected, cell, std::memory_order_acq_rel)) delete cell;
  (void)storage::app_dir();
}

models::DownloadProgress progress(std::string stage, std::uint8_t percent, std::string detail) {
  return models::DownloadProgress{std::move(stage), percent, std::move(detail), std::nullopt,
                                  std::nullopt};
}

std::uint64_t emit_progress(const state::App& app, models::DownloadProgress record) {
  log_debug(fmt::format("emit progress stage={} percent={} detail={}", record.stage, record.percent,
                        support::debug::option(record.detail)));
  if (app.state && app.state->launcher_progress) {
    // Numbered while the slot is held, so the slot always holds the highest number sent
    // so far: whoever reads it knows that no record sent before carries a higher one.
    auto slot = app.state->launcher_progress->lock();
    record.seq = ++g_progress_seq;
    if (!slot.poisoned()) *slot = record;
  } else {
    record.seq = ++g_progress_seq;
  }
  const auto payload = support::json::write_value(sanitized(record));
  emit_through_main_and_app(app, {kProgressEvent, kProgressEventAlias}, payload);
  return *record.seq;
}

void emit_minecraft_runtime_state(const state::App& app, bool running) {
  if (app.state && app.state->minecraft_running) app.state->minecraft_running->store(running);
  emit_through_main_and_app(app, {"minecraft://state"}, nlohmann::json(running));
}

namespace testing {
void reset_log_emitter() {
  // Another thread may still be reading the old cell: it is kept, not freed.
  static std::mutex mutex;
  static auto* retired = new std::vector<std::shared_ptr<platform::AppHandle>*>();
  std::lock_guard lock(mutex);
  if (auto* old = g_emitter.exchange(nullptr, std::memory_order_acq_rel)) retired->push_back(old);
}
}  // namespace testing

}  // namespace services::launcher
