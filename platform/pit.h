#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace pc {

// 8253 interval timer, channel 0 (ports 40h and 43h): the divisor of the 1193180 Hz input
// clock, loaded low byte then high byte, 0 meaning 65536. Raises IRQ 0 once per period.
class Pit : public PortDevice {
 public:
  static constexpr uint64_t kInputClock_hz = 1193180;

  Pit(PortBus& bus, Pic& pic, Clock& clock);

  uint32_t divisor() const { return divisor_; }
  double rate_hz() const { return double(kInputClock_hz) / divisor_; }

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

 private:
  enum class Access { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };
  void start();  // (re)starts the period with the current divisor
  void scheduleNext();
  uint16_t currentCount() const;

  Pic& pic_;
  Clock& clock_;
  uint32_t divisor_ = 65536;
  Access access_ = Access::kLowHigh;
  bool expectHigh_ = false;  // low/high: the next byte is the high byte
  uint8_t lowByte_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;
  bool readHigh_ = false;
  uint64_t epoch_ns_ = 0;  // time of the last (re)load
  uint64_t ticks_ = 0;     // periods completed since epoch
  EventId event_ = 0;
};

}  // namespace pc
