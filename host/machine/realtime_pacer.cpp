#include "host/machine/realtime_pacer.h"

#include <time.h>

#include <algorithm>

namespace pc::host {
namespace {
constexpr uint32_t kCyclesBetweenChecks = 32;  // host clock reads cost more than a port access
}

RealTimePacer::RealTimePacer() {
  anchorHost_ns_ = lastService_ns_ = hostNow_ns();
}

uint64_t RealTimePacer::hostNow_ns() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t RealTimePacer::target_ns(uint64_t host_ns) const {
  return anchorVirtual_ns_ + static_cast<uint64_t>(double(host_ns - anchorHost_ns_) * rate_);
}

void RealTimePacer::setRate(double rate) {
  uint64_t h = hostNow_ns();
  anchorVirtual_ns_ = target_ns(h);
  anchorHost_ns_ = h;
  rate_ = rate;
}

void RealTimePacer::anchor(const Clock& clock) {
  anchored_ = true;
  anchorHost_ns_ = hostNow_ns();
  anchorVirtual_ns_ = clock.now_ns();
}

void RealTimePacer::sync(Clock& clock, uint64_t host_ns) {
  uint64_t t = target_ns(host_ns);
  // One event at a time: a machine that has fallen behind the host catches up event by event,
  // so a program that polls a device still sees each of its changes (a short retrace pulse
  // would otherwise pass between two polls).
  if (clock.hasEvents()) t = std::min(t, clock.nextEvent_ns());
  if (t > clock.now_ns()) clock.advanceTo(t);
  if (service_ && !inService_ && host_ns - lastService_ns_ >= kServiceInterval_ns) {
    lastService_ns_ = host_ns;
    inService_ = true;
    service_();
    inService_ = false;
  }
}

void RealTimePacer::busCycle(Clock& clock) {
  if (!anchored_) anchor(clock);
  if (++cycles_ < kCyclesBetweenChecks) return;
  cycles_ = 0;
  sync(clock, hostNow_ns());
}

bool RealTimePacer::idle(Clock& clock, uint64_t until_ns) {
  if (!anchored_) anchor(clock);
  cycles_ = 0;
  uint64_t h = hostNow_ns();
  uint64_t now = target_ns(h);
  uint64_t wake = clock.hasEvents() ? std::min(clock.nextEvent_ns(), until_ns) : until_ns;
  if (wake == kForever) return false;
  if (wake <= now) {
    sync(clock, h);
    return true;
  }
  // Sleep until the next event is due (or the spin's limit), or until the audio bridge
  // needs its turn.
  uint64_t wait_virtual = wake - now;
  uint64_t wait_ns = static_cast<uint64_t>(double(wait_virtual) / rate_);
  if (service_ && wait_ns > kServiceInterval_ns) wait_ns = kServiceInterval_ns;
  timespec ts{static_cast<time_t>(wait_ns / 1'000'000'000u),
              static_cast<long>(wait_ns % 1'000'000'000u)};
  nanosleep(&ts, nullptr);
  sync(clock, hostNow_ns());
  return true;
}

}  // namespace pc::host
