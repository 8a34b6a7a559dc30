#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace pc {

using EventId = uint64_t;

// The machine's one virtual clock, in nanoseconds since power-on, and its event queue.
// Devices schedule callbacks at virtual times; nothing inside the machine reads the host clock.
class Clock {
 public:
  using Callback = std::function<void()>;

  uint64_t now_ns() const { return now_ns_; }

  EventId scheduleAt(uint64_t when_ns, Callback fn) {
    return schedule(when_ns, std::move(fn), Kind::kDevice);
  }
  // Something from outside the machine (a key, a stop): at the same time as a device's
  // event it comes after it, whenever either was scheduled, so an input recorded with its
  // time lands at the same point of the machine's run when it is played back.
  EventId scheduleInputAt(uint64_t when_ns, Callback fn) {
    return schedule(when_ns, std::move(fn), Kind::kInput);
  }
  EventId scheduleIn(uint64_t delay_ns, Callback fn) {
    return scheduleAt(now_ns_ + delay_ns, std::move(fn));
  }
  void cancel(EventId id);

  bool hasEvents() const { return !heap_.empty(); }
  // Time of the earliest pending event; only meaningful when hasEvents().
  uint64_t nextEvent_ns() const { return heap_.front().when_ns; }

  // Advances the clock to `t_ns` (never backwards), running every event due by then in order.
  // Returns the number of events run.
  int advanceTo(uint64_t t_ns) {
    if (t_ns >= now_ns_ && (heap_.empty() || heap_.front().when_ns > t_ns)) {
      now_ns_ = t_ns;  // nothing falls due on the way
      return 0;
    }
    return advanceRunningEvents(t_ns);
  }
  // Jumps to the earliest pending event and runs everything due then. False when none is pending.
  bool runNextEvent();

  // Bumped whenever an event runs; spin detection compares it.
  uint64_t eventsRun() const { return events_run_; }

 private:
  enum class Kind : uint8_t { kDevice, kInput };
  struct Entry {
    uint64_t when_ns;
    Kind kind;
    uint64_t seq;
    EventId id;
  };
  EventId schedule(uint64_t when_ns, Callback fn, Kind kind);
  void runDue();
  void popFront();
  void dropCancelledFront();
  int advanceRunningEvents(uint64_t t_ns);

  uint64_t now_ns_ = 0;
  uint64_t next_seq_ = 0;
  EventId next_id_ = 1;
  uint64_t events_run_ = 0;
  std::vector<Entry> heap_;  // min-heap on (when, kind, seq): at one instant devices before inputs
  std::unordered_map<EventId, Callback> callbacks_;  // live callbacks by id
};

}  // namespace pc
