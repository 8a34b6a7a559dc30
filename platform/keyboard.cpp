/*
 * Turns key presses and releases into the controller's byte stream. send queues an optional E0h
 * prefix and the make or break byte. deliverNext moves one byte at a time into port 60h, raises
 * IRQ 1, and reschedules itself 1 ms later while bytes remain. deliveryPending_ keeps at most one
 * delivery event on the clock.
 */
#include "platform/keyboard.h"

#include <algorithm>

namespace pc {

Keyboard::Keyboard(PortBus& bus, Pic& pic, Clock& clock) : pic_(pic), clock_(clock) {
  bus.claim(0x60, 0x60, this);
  bus.claim(0x64, 0x64, this);
}

void Keyboard::press(ScanKey key) {
  // A key that is already held makes no second make code; its repeats come only from the scheduled
  // events.
  if (!held_.insert(key).second) return;
  send(key, false);
  scheduleRepeat(key, kRepeatDelay_ns);
}

void Keyboard::release(ScanKey key) {
  if (!held_.erase(key)) return;
  auto it = std::find_if(repeats_.begin(), repeats_.end(), [&](auto& r) { return r.first == key; });
  if (it != repeats_.end()) {
    clock_.cancel(it->second);
    repeats_.erase(it);
  }
  send(key, true);
}

void Keyboard::scheduleRepeat(ScanKey key, uint64_t delay_ns) {
  // Each repeat drops its own spent entry and schedules the next, so repeats_ holds one entry per
  // held key.
  EventId id = clock_.scheduleIn(delay_ns, [this, key] {
    auto it =
        std::find_if(repeats_.begin(), repeats_.end(), [&](auto& r) { return r.first == key; });
    if (it != repeats_.end()) repeats_.erase(it);
    send(key, false);
    scheduleRepeat(key, kRepeatInterval_ns);
  });
  repeats_.emplace_back(key, id);
}

void Keyboard::queue(uint8_t byte) {
  // When 16 bytes are waiting, the incoming byte is lost and the newest kept byte becomes FFh.
  if (queue_.size() < kBufferBytes)
    queue_.push_back(byte);
  else
    queue_.back() = kOverrun;
}

void Keyboard::send(ScanKey key, bool breakCode) {
  if (key.extended) queue(0xE0);
  queue(static_cast<uint8_t>(key.code | (breakCode ? 0x80 : 0x00)));
  if (deliveryPending_) return;
  // For example, if the last byte went out at 10 ms, a key at 10.4 ms goes out at 11 ms.
  uint64_t earliest = anyByteSent_ ? lastByte_ns_ + kByteGap_ns : clock_.now_ns();
  deliveryPending_ = true;
  clock_.scheduleAt(std::max(earliest, clock_.now_ns()), [this] { deliverNext(); });
}

void Keyboard::deliverNext() {
  deliveryPending_ = false;
  if (queue_.empty()) return;
  data_ = queue_.front();
  queue_.pop_front();
  outputFull_ = true;
  anyByteSent_ = true;
  lastByte_ns_ = clock_.now_ns();
  pic_.raise(1);
  if (!queue_.empty()) {
    deliveryPending_ = true;
    clock_.scheduleIn(kByteGap_ns, [this] { deliverNext(); });
  }
}

uint8_t Keyboard::readPort(uint16_t port) {
  if (port == 0x64) return static_cast<uint8_t>(0x1C | (outputFull_ ? 0x01 : 0x00));
  outputFull_ = false;
  return data_;
}

}  // namespace pc
