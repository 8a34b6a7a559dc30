#include "platform/clock.h"

#include <algorithm>

namespace pc {
namespace {
bool later(const auto& a, const auto& b) {
  return a.when_ns != b.when_ns ? a.when_ns > b.when_ns : a.seq > b.seq;
}
}  // namespace

EventId Clock::scheduleAt(uint64_t when_ns, Callback fn) {
  EventId id = next_id_++;
  heap_.push_back(Entry{std::max(when_ns, now_ns_), next_seq_++, id});
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Entry& a, const Entry& b) { return later(a, b); });
  callbacks_.emplace_back(id, std::move(fn));
  return id;
}

void Clock::cancel(EventId id) {
  auto it =
      std::find_if(callbacks_.begin(), callbacks_.end(), [id](auto& c) { return c.first == id; });
  if (it == callbacks_.end()) return;
  callbacks_.erase(it);
  auto h = std::find_if(heap_.begin(), heap_.end(), [id](const Entry& e) { return e.id == id; });
  if (h != heap_.end()) {
    heap_.erase(h);
    std::make_heap(heap_.begin(), heap_.end(),
                   [](const Entry& a, const Entry& b) { return later(a, b); });
  }
}

void Clock::runDue() {
  while (!heap_.empty() && heap_.front().when_ns <= now_ns_) {
    std::pop_heap(heap_.begin(), heap_.end(),
                  [](const Entry& a, const Entry& b) { return later(a, b); });
    EventId id = heap_.back().id;
    heap_.pop_back();
    auto it =
        std::find_if(callbacks_.begin(), callbacks_.end(), [id](auto& c) { return c.first == id; });
    if (it == callbacks_.end()) continue;
    Callback fn = std::move(it->second);
    callbacks_.erase(it);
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
