#pragma once
#include <cstdint>
#include <functional>

#include "platform/cpu.h"

namespace pc::host {

// Virtual time follows the host's monotonic clock. Port accesses cost no virtual time of
// their own; the clock is brought up to host time now and then, and an idle CPU sleeps until
// the next event is due, so a waiting program does not burn a host core.
// `setRate` lets the audio bridge run virtual time a little faster or slower than the host
// clock, to stay in step with the sound device's own clock.
class RealTimePacer : public Pacer {
 public:
  static constexpr uint64_t kServiceInterval_ns = 5'000'000;

  RealTimePacer();
  void busCycle(Clock& clock) override;
  bool idle(Clock& clock, uint64_t until_ns) override;

  void setRate(double rate);
  double rate() const { return rate_; }
  // Called about every kServiceInterval_ns of host time, with the machine in a consistent
  // state (between port accesses): the audio bridge does its work there.
  void setService(std::function<void()> service) { service_ = std::move(service); }

 private:
  uint64_t hostNow_ns() const;
  uint64_t target_ns(uint64_t host_ns) const;
  void anchor(const Clock& clock);
  void sync(Clock& clock, uint64_t host_ns);

  uint64_t anchorHost_ns_ = 0;
  uint64_t anchorVirtual_ns_ = 0;
  double rate_ = 1.0;
  bool anchored_ = false;  // virtual time is tied to host time from the first use on
  uint32_t cycles_ = 0;
  uint64_t lastService_ns_ = 0;
  bool inService_ = false;
  std::function<void()> service_;
};

}  // namespace pc::host
