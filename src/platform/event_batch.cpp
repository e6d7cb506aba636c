#include "platform/event_batch.hpp"

#include <nlohmann/json.hpp>

namespace platform {

bool EventQueue::push(QueuedEvent event) {
  auto shared = std::make_shared<const QueuedEvent>(std::move(event));
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(shared));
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

void PageOutbox::add(std::shared_ptr<const QueuedEvent> event) {
  events_.push_back(std::move(event));
}

std::optional<std::string> PageOutbox::next_batch() {
  if (in_flight_ || events_.empty()) return std::nullopt;
  std::string text = "[";
  std::size_t count = 0;
  while (!events_.empty() && count < max_events_) {
    const auto& event = *events_.front();
    std::size_t size = event.name.size() + event.payload.size() + 8;
    if (count > 0 && text.size() + size > max_bytes_) break;
    if (count > 0) text += ',';
    text += '[';
    // Event names come from the page as well: quote them as JSON, never splice.
    text +=
        nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ',';
    text += event.payload.empty() ? "null" : event.payload;
    text += ']';
    events_.pop_front();
    ++count;
  }
  text += ']';
  // A burst leaves the deque's blocks behind; give them back once it is over.
  if (events_.empty()) std::deque<std::shared_ptr<const QueuedEvent>>().swap(events_);
  in_flight_ = true;
  return text;
}

void PageOutbox::clear() {
  std::deque<std::shared_ptr<const QueuedEvent>>().swap(events_);
  in_flight_ = false;
}

}  // namespace platform
