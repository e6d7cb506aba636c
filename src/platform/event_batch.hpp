#pragma once
// Events on their way from the back end to the pages. A sender on any thread only queues
// and goes on; the shell's main loop takes the queue in one go, sorts each event into the
// outbox of every page that listens, and hands each page its outbox in batches, one call
// at a time: while a page is still busy with a batch, later events accumulate and go over
// together as the next one. So a burst of records costs the page a few calls instead of
// one per record, and a command's answer never waits behind the backlog.
//
// What waits in an outbox is folded: a progress record that a newer one supersedes, and
// log lines older than the page can show, are dropped before the page sees them. A page
// that fell behind then takes the present in its next batch instead of replaying the
// past, and a page that stopped taking events holds a bounded backlog.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

struct QueuedEvent {
  std::string name;
  std::string payload;                // JSON text
  std::optional<std::string> target;  // one window's label, or none for every window
  // The number a progress record carries (its `seq`), read before the payload became text
  // so that folding never parses it: none for every other event.
  std::optional<std::uint64_t> seq = std::nullopt;
};

// The payload's `seq` when it is an object with a whole non-negative `seq`.
std::optional<std::uint64_t> event_seq(const nlohmann::json& payload);

// Most events one batch carries, and about the most payload bytes: a batch stays a cost
// the page takes in a few milliseconds, however long the backlog is.
inline constexpr std::size_t kBatchMaxEvents = 2000;
inline constexpr std::size_t kBatchMaxBytes = 4 * 1024 * 1024;
// Least time from one batch to the next for one page. A page that keeps up would otherwise
// take a batch of one or two events at a time, each costing it a render, as fast as it
// can; in the meantime what waits is folded, so it still gets the present.
inline constexpr std::chrono::milliseconds kBatchInterval{16};

// Which waiting events a newer one makes pointless. Every event of another name waits
// until the page takes it, in order.
struct EventFolding {
  // Each event of one of these names replaces the one of the same name still waiting:
  // the page shows only the newest state. Newest by number when both carry one: senders
  // number their records in one order but may queue them in another, and an older record
  // that arrives late is dropped instead of replacing the newer one.
  std::vector<std::string> newest_only;
  // Of each of these names only the newest `kept_tail` waiting events are kept: older
  // ones would have scrolled out of the page's view before it drew them.
  std::vector<std::string> tail;
  std::size_t kept_tail = 0;
};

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
  using Event = std::shared_ptr<const QueuedEvent>;

  explicit PageOutbox(std::size_t max_events = kBatchMaxEvents,
                      std::size_t max_bytes = kBatchMaxBytes, EventFolding folding = {});
  // The waiting list is indexed by position: moving it keeps the index, copying would not.
  PageOutbox(PageOutbox&&) = default;
  PageOutbox& operator=(PageOutbox&&) = default;
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  void add(Event event);
  // The next batch, oldest first, and marks it in flight; empty while a batch is in
  // flight or when nothing waits.
  std::vector<Event> take_batch();
  // The same as the JSON text the page takes, `[[name, payload], ...]`.
  std::optional<std::string> next_batch();
  // The page has taken the batch in flight (or it was lost with the page).
  void batch_done() { in_flight_ = false; }
  // Drops everything, e.g. when the page's window is gone.
  void clear();

  bool in_flight() const { return in_flight_; }
  std::size_t waiting() const { return events_.size(); }
  // Names and payloads of the waiting events.
  std::size_t waiting_bytes() const { return bytes_; }

 private:
  using Waiting = std::list<Event>;

  void drop(Waiting::iterator at);

  std::size_t max_events_;
  std::size_t max_bytes_;
  EventFolding folding_;
  Waiting events_;
  // The waiting event of each newest-only name, and the waiting tail events of each tail
  // name, oldest first.
  std::map<std::string, Waiting::iterator, std::less<>> newest_;
  std::map<std::string, std::deque<Waiting::iterator>, std::less<>> tails_;
  std::size_t bytes_ = 0;
  bool in_flight_ = false;
};

}  // namespace platform
