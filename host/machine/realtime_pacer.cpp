#include "host/machine/realtime_pacer.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace pc::host {

RealTimePacer::RealTimePacer(HostClock hostClock) : hostClock_(std::move(hostClock)) {
  anchorHost_ns_ = lastService_ns_ = hostClock_();
}

uint64_t RealTimePacer::monotonicNow_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t RealTimePacer::virtualAt(uint64_t host_ns) const {
  if (host_ns <= anchorHost_ns_) return anchorVirtual_ns_;
  return anchorVirtual_ns_ + static_cast<uint64_t>(double(host_ns - anchorHost_ns_) * rate_);
}

uint64_t RealTimePacer::hostAt(uint64_t virtual_ns) const {
  if (virtual_ns <= anchorVirtual_ns_) return anchorHost_ns_;
  return anchorHost_ns_ + static_cast<uint64_t>(double(virtual_ns - anchorVirtual_ns_) / rate_);
}

void RealTimePacer::setRate(double rate) {
  const uint64_t h = hostClock_();
  anchorVirtual_ns_ = virtualAt(h);
  anchorHost_ns_ = h;
  rate_ = rate;
}

void RealTimePacer::anchor(const Clock& clock) {
  anchored_ = true;
  anchorHost_ns_ = hostClock_();
  anchorVirtual_ns_ = clock.now_ns();
}

void RealTimePacer::serviceIfDue(uint64_t host_ns, bool inputCame) {
  if (!service_ || inService_) return;
  if (!inputCame && host_ns - lastService_ns_ < kServiceInterval_ns) return;
  lastService_ns_ = host_ns;
  inService_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{inService_};  // the service may end the program, which unwinds through here
  service_();
}

bool RealTimePacer::holdUntil(Clock& clock, uint64_t virtual_ns) {
  bool inputCame = false;
  for (;;) {
    uint64_t h = hostClock_();
    serviceIfDue(h, inputCame);
    if (clock.hasEvents() && clock.nextEvent_ns() < virtual_ns) return false;
    const uint64_t due = hostAt(virtual_ns);
    h = hostClock_();
    if (h >= due) return true;
    uint64_t wait = due - h;
    if (service_) wait = std::min(wait, kServiceInterval_ns);
    if (waiter_) {
      inputCame = waiter_(wait);
    } else {
      timespec ts{static_cast<time_t>(wait / 1'000'000'000u),
                  static_cast<long>(wait % 1'000'000'000u)};
      nanosleep(&ts, nullptr);
    }
  }
}

void RealTimePacer::busCycle(Clock& clock) {
  if (!anchored_) anchor(clock);
  const uint64_t t = clock.now_ns() + DeterministicPacer::kBusCycle_ns;
  // Between events the machine runs freely; an event's time is where it waits for the host.
  // An input arriving meanwhile is scheduled after the present, so this one step of the
  // clock runs it just as a headless run with the input in its script does.
  if (clock.hasEvents() && clock.nextEvent_ns() <= t) holdUntil(clock, clock.nextEvent_ns());
  clock.advanceTo(t);
}

bool RealTimePacer::idle(Clock& clock, uint64_t until_ns) {
  if (!anchored_) anchor(clock);
  for (;;) {
    const uint64_t wake = clock.hasEvents() ? std::min(clock.nextEvent_ns(), until_ns) : until_ns;
    if (wake == kForever) return false;
    if (holdUntil(clock, wake)) break;
  }
  // The deterministic pacer's step, on the queue as it now stands.
  if (clock.hasEvents() && clock.nextEvent_ns() <= until_ns) return clock.runNextEvent();
  clock.advanceTo(until_ns);
  return true;
}

}  // namespace pc::host
