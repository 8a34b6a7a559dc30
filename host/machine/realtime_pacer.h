#pragma once
#include <cstdint>
#include <functional>

#include "platform/cpu.h"

namespace pc::host {

// Real time is the headless machine held back by the host's clock. Virtual time moves by the
// deterministic rules alone: each port access costs its fixed time, and an idle processor goes
// to its next event. The host's clock only holds the machine back: before the machine passes
// an event's time, the pacer waits until the host has reached it. So the machine never runs
// ahead of the host, never skips an event, and one that has fallen behind (a host stall)
// catches up at full speed, event by event; and a run does exactly what a headless run does
// with the same inputs at the same virtual times.
// `setRate` lets the audio bridge run virtual time a little faster or slower than the host
// clock, to stay in step with the sound device's own clock.
class RealTimePacer : public Pacer {
 public:
  // The host's work (the window's events and picture, the terminal's keys, the sound device)
  // comes about this often of host time, while the machine waits and while it runs.
  static constexpr uint64_t kServiceInterval_ns = 2'000'000;

  // Reads the host's monotonic clock, in nanoseconds.
  using HostClock = std::function<uint64_t()>;
  static uint64_t monotonicNow_ns();

  // `hostClock` is the host's clock; a test gives one of its own.
  explicit RealTimePacer(HostClock hostClock = monotonicNow_ns);
  void busCycle(Clock& clock) override;
  bool idle(Clock& clock, uint64_t until_ns) override;

  void setRate(double rate);
  // From the next use on, virtual time is tied to the host's clock afresh, at the machine's
  // present: after the machine ran ahead unpaced, it does not wait for the host to catch up.
  void reanchor() { anchored_ = false; }
  double rate() const { return rate_; }
  // The virtual time the host's clock has reached: an input arriving now belongs there.
  uint64_t hostVirtual_ns() const { return virtualAt(hostClock_()); }

  // The host's work, called with the machine between two port accesses. It may schedule
  // inputs; they are never before the machine's present.
  void setService(std::function<void()> service) { service_ = std::move(service); }
  // How to wait up to `wait_ns` of host time: a front end waits on its own input as well and
  // says whether some came (the service then runs at once). Sleeps by default.
  void setWaiter(std::function<bool(uint64_t wait_ns)> waiter) { waiter_ = std::move(waiter); }

 private:
  uint64_t virtualAt(uint64_t host_ns) const;
  uint64_t hostAt(uint64_t virtual_ns) const;
  void anchor(const Clock& clock);
  void serviceIfDue(uint64_t host_ns, bool inputCame);
  // Waits until the host has reached `virtual_ns`; false when an input arrived meanwhile that
  // comes before it.
  bool holdUntil(Clock& clock, uint64_t virtual_ns);

  HostClock hostClock_;
  uint64_t anchorHost_ns_ = 0;
  uint64_t anchorVirtual_ns_ = 0;
  double rate_ = 1.0;
  bool anchored_ = false;  // virtual time is tied to host time from the first use on
  uint64_t lastService_ns_ = 0;
  bool inService_ = false;
  std::function<void()> service_;
  std::function<bool(uint64_t)> waiter_;
};

}  // namespace pc::host
