#include "platform/clock.h"

#include <algorithm>

namespace pc {
namespace {
bool later(const auto& a, const auto& b) {
  if (a.when_ns != b.when_ns) return a.when_ns > b.when_ns;
  if (a.kind != b.kind) return a.kind > b.kind;
  return a.seq > b.seq;
}
}  // namespace

EventId Clock::schedule(uint64_t when_ns, Callback fn, Kind kind) {
  EventId id = next_id_++;
  heap_.push_back(Entry{std::max(when_ns, now_ns_), kind, next_seq_++, id});
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Entry& a, const Entry& b) { return later(a, b); });
  callbacks_.emplace(id, std::move(fn));
  return id;
}

void Clock::popFront() {
  std::pop_heap(heap_.begin(), heap_.end(),
                [](const Entry& a, const Entry& b) { return later(a, b); });
  heap_.pop_back();
}

void Clock::dropCancelledFront() {
  while (!heap_.empty() && !callbacks_.contains(heap_.front().id)) popFront();
}

void Clock::cancel(EventId id) {
  // A cancelled entry stays in the queue until it comes to the front, where it is dropped: the
  // front is always a live event.
  if (callbacks_.erase(id) == 0) return;
  dropCancelledFront();
}

void Clock::runDue() {
  while (!heap_.empty() && heap_.front().when_ns <= now_ns_) {
    EventId id = heap_.front().id;
    popFront();
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) continue;
    Callback fn = std::move(it->second);
    callbacks_.erase(it);
    dropCancelledFront();
    ++events_run_;
    fn();
  }
}

int Clock::advanceRunningEvents(uint64_t t_ns) {
  uint64_t before = events_run_;
  // Run events one time-step at a time so each sees the clock at its own time.
  while (!heap_.empty() && heap_.front().when_ns <= t_ns) {
    now_ns_ = std::max(now_ns_, heap_.front().when_ns);
    runDue();
  }
  now_ns_ = std::max(now_ns_, t_ns);
  return static_cast<int>(events_run_ - before);
}

bool Clock::runNextEvent() {
  if (heap_.empty()) return false;
  advanceTo(heap_.front().when_ns);
  return true;
}

}  // namespace pc
