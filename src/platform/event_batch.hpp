#pragma once
// Events on their way from the back end to the pages. A sender on any thread only queues
// and goes on; the shell's main loop takes the queue in one go, sorts each event into the
// outbox of every page that listens, and hands each page its outbox in batches, one call
// at a time: while a page is still busy with a batch, later events accumulate and go over
// together as the next one. So a burst of records costs the page a few calls instead of
// one per record, and a command's answer never waits behind the backlog.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

struct QueuedEvent {
  std::string name;
  std::string payload;                // JSON text
  std::optional<std::string> target;  // one window's label, or none for every window
};

// Most events one batch carries, and about the most payload bytes: a batch stays a cost
// the page takes in a few milliseconds, however long the backlog is.
inline constexpr std::size_t kBatchMaxEvents = 2000;
inline constexpr std::size_t kBatchMaxBytes = 4 * 1024 * 1024;

// The events sent since the main loop last looked. Thread-safe.
class EventQueue {
 public:
  // Queues one event; true when the queue was idle and the caller must have the main
  // loop drain it (exactly one drain is asked for until take_all runs).
  bool push(QueuedEvent event);
  // Everything queued so far, oldest first; the next push asks for a drain again.
  std::deque<std::shared_ptr<const QueuedEvent>> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const QueuedEvent>> events_;
  bool drain_asked_ = false;
};

// The events waiting for one page. Used on the main loop only.
class PageOutbox {
 public:
  explicit PageOutbox(std::size_t max_events = kBatchMaxEvents,
                      std::size_t max_bytes = kBatchMaxBytes)
      : max_events_(max_events == 0 ? 1 : max_events), max_bytes_(max_bytes) {}

  void add(std::shared_ptr<const QueuedEvent> event);
  // The next batch as the JSON text the page takes, `[[name, payload], ...]` oldest first,
  // and marks it in flight; none while a batch is in flight or when nothing waits.
  std::optional<std::string> next_batch();
  // The page has taken the batch in flight (or it was lost with the page).
  void batch_done() { in_flight_ = false; }
  // Drops everything, e.g. when the page's window is gone.
  void clear();

  bool in_flight() const { return in_flight_; }
  std::size_t waiting() const { return events_.size(); }

 private:
  std::size_t max_events_;
  std::size_t max_bytes_;
  std::deque<std::shared_ptr<const QueuedEvent>> events_;
  bool in_flight_ = false;
};

}  // namespace platform
