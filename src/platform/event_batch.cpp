/*
 * Queues events for a page and cuts them into batches. EventQueue collects events under a mutex
 * and, through push's result, tells the caller when a drain must be scheduled; take_all hands over
 * the whole backlog and re-arms that signal. PageOutbox keeps waiting events in order, sheds older
 * ones by name according to EventFolding, and gives out one batch at a time as JSON text.
 */
#include "platform/event_batch.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

std::size_t size_of(const QueuedEvent& event) {
  // The byte count used for both the outbox total and the batch limit.
  return event.name.size() + event.payload.size();
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool numbered_before(const QueuedEvent& event, const QueuedEvent& waiting) {
  // Both events must carry seq; an unnumbered event is never treated as older.
  return event.seq && waiting.seq && *event.seq < *waiting.seq;
}

}  // namespace

std::optional<std::uint64_t> event_seq(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("seq");
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  // A negative seq gives nothing: -3 gives none, 7 gives 7.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool EventQueue::push(QueuedEvent event) {
  // Allocated before taking the lock to keep the locked section short.
  auto shared = std::make_shared<const QueuedEvent>(std::move(event));
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(shared));
  // Only the first push after a take_all returns true, so one drain is requested per backlog.
  if (drain_asked_) return false;
  drain_asked_ = true;
  return true;
}

std::deque<std::shared_ptr<const QueuedEvent>> EventQueue::take_all() {
  std::deque<std::shared_ptr<const QueuedEvent>> taken;
  std::lock_guard lock(mutex_);
  taken.swap(events_);
  drain_asked_ = false;
  return taken;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

PageOutbox::PageOutbox(std::size_t max_events, std::size_t max_bytes, EventFolding folding)
    : max_events_(max_events == 0 ? 1 : max_events),
      max_bytes_(max_bytes),
      folding_(std::move(folding)) {}

void PageOutbox::drop(Waiting::iterator at) {
  bytes_ -= size_of(**at);
  events_.erase(at);
}

void PageOutbox::add(Event event) {
  const std::string& name = event->name;
  const bool newest_only = listed(folding_.newest_only, name);
  auto slot = newest_only ? newest_.find(name) : newest_.end();
  // A newest-only event older than the one waiting is discarded: waiting seq 5, arriving seq 3,
  // dropped.
  if (slot != newest_.end() && numbered_before(*event, **slot->second)) return;
  bytes_ += size_of(*event);
  auto at = events_.insert(events_.end(), event);
  if (newest_only) {
    if (slot == newest_.end()) {
      newest_.emplace(name, at);
    } else {
      // The older waiting event is removed and the new one sits at the end, so the name moves to
      // the back of the order.
      drop(slot->second);
      slot->second = at;
    }
  } else if (listed(folding_.tail, name)) {
    auto& tail = tails_[name];
    tail.push_back(at);
    // With kept_tail 2, a third waiting event drops the oldest; with kept_tail 0, every added
    // event is dropped at once.
    while (tail.size() > folding_.kept_tail) {
      drop(tail.front());
      tail.pop_front();
    }
  }
}

std::vector<PageOutbox::Event> PageOutbox::take_batch() {
  std::vector<Event> batch;
  // Only one batch may be out at a time; none is given while in_flight_ is set.
  if (in_flight_ || events_.empty()) return batch;
  std::size_t bytes = 0;
  while (!events_.empty() && batch.size() < max_events_) {
    auto& event = events_.front();
    // Adds 8 bytes per event toward the batch limit on top of name and payload.
    const std::size_t size = size_of(*event) + 8;
    // The first event is always taken even when larger than max_bytes_, so an oversized event
    // cannot stall the outbox.
    if (!batch.empty() && bytes + size > max_bytes_) break;
    bytes += size;
    // The oldest waiting event is the first of its name in the index, if it is there.
    if (auto it = newest_.find(event->name); it != newest_.end() && it->second == events_.begin()) {
      newest_.erase(it);
    } else if (auto tail = tails_.find(event->name); tail != tails_.end() &&
                                                     !tail->second.empty() &&
                                                     tail->second.front() == events_.begin()) {
      tail->second.pop_front();
    }
    bytes_ -= size_of(*event);
    batch.push_back(std::move(event));
    events_.pop_front();
  }
  in_flight_ = true;
  return batch;
}

std::optional<std::string> PageOutbox::next_batch() {
  auto batch = take_batch();
  if (batch.empty()) return std::nullopt;
  std::string text = "[";
  for (const auto& event : batch) {
    if (text.size() > 1) text += ',';
    text += '[';
    // Event names come from the page as well: quote them as JSON, never splice.
    text +=
        nlohmann::json(event->name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ',';
    // The payload is spliced in as ready JSON text; an empty one is written as null.
    text += event->payload.empty() ? "null" : event->payload;
    text += ']';
  }
  text += ']';
  return text;
}

// Also clears in_flight_, so the next take_batch can hand out a batch again.
void PageOutbox::clear() {
  events_.clear();
  newest_.clear();
  tails_.clear();
  bytes_ = 0;
  in_flight_ = false;
}

}  // namespace platform
