#include "platform/pit.h"

namespace pc {
namespace {
// a * b / c without overflow of the product: input ticks times nanoseconds pass 2^64 after
// about four hours.
uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}
}  // namespace

Pit::Pit(PortBus& bus, Pic& pic, Clock& clock) : pic_(pic), clock_(clock) {
  bus.claim(0x40, 0x40, this);
  bus.claim(0x43, 0x43, this);
  start();
}

void Pit::start() {
  if (event_) clock_.cancel(event_);
  epoch_ns_ = clock_.now_ns();
  ticks_ = 0;
  scheduleNext();
}

void Pit::scheduleNext() {
  // Exact times from the epoch, so the rate never drifts by rounding.
  uint64_t when =
      epoch_ns_ + mulDiv((ticks_ + 1) * uint64_t{divisor_}, 1000000000ull, kInputClock_hz);
  event_ = clock_.scheduleAt(when, [this] {
    event_ = 0;
    ++ticks_;
    pic_.raise(0);
    scheduleNext();
  });
}

uint16_t Pit::currentCount() const {
  uint64_t elapsedInputTicks = mulDiv(clock_.now_ns() - epoch_ns_, kInputClock_hz, 1000000000ull);
  uint64_t intoPeriod = elapsedInputTicks % divisor_;
  // Mode 3 counts down by two each input clock, twice per period.
  uint64_t half = divisor_ / 2;
  uint64_t phase = intoPeriod % (half ? half : 1);
  return static_cast<uint16_t>(divisor_ - 2 * phase);
}

uint8_t Pit::readPort(uint16_t port) {
  if (port != 0x40) return 0xFF;
  uint16_t value = latched_ ? latch_ : currentCount();
  uint8_t byte;
  if (access_ == Access::kHigh) {
    byte = static_cast<uint8_t>(value >> 8);
    latched_ = false;
  } else if (access_ == Access::kLow) {
    byte = static_cast<uint8_t>(value);
    latched_ = false;
  } else {
    byte = readHigh_ ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    if (readHigh_) latched_ = false;
    readHigh_ = !readHigh_;
  }
  return byte;
}

void Pit::writePort(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // only channel 0 is wired to anything here
    auto access = static_cast<Access>((value >> 4) & 3);
    if (access == Access::kLatch) {
      latch_ = currentCount();
      latched_ = true;
      readHigh_ = false;
      return;
    }
    access_ = access;
    expectHigh_ = false;
    readHigh_ = false;
    return;
  }
  if (port != 0x40) return;
  auto load = [this](uint32_t count) {
    divisor_ = count == 0 ? 65536 : count;
    start();
  };
  switch (access_) {
    case Access::kLow:
      load(value);
      break;
    case Access::kHigh:
      load(uint32_t{value} << 8);
      break;
    default:
      if (!expectHigh_) {
        lowByte_ = value;
        expectHigh_ = true;
      } else {
        expectHigh_ = false;
        load(lowByte_ | (uint32_t{value} << 8));
      }
  }
}

}  // namespace pc
