#pragma once
#include <cstdint>
#include <deque>
#include <set>

#include "platform/clock.h"
#include "platform/pic.h"
#include "platform/ports.h"

namespace pc {

// A key as the keyboard sends it: its make code and whether an E0h prefix comes first.
struct ScanKey {
  uint8_t code = 0;
  bool extended = false;
  friend auto operator<=>(const ScanKey&, const ScanKey&) = default;
};

// The keyboard and its controller: port 60h holds the last byte the keyboard sent, and each
// byte raises IRQ 1. Bytes follow each other 1 ms apart. A held key repeats its make code like
// a PC keyboard's typematic: after 500 ms, then ten times a second, until it is released.
// Like a PC keyboard, it keeps 16 bytes not yet sent: keys that come faster than they can be
// sent are lost, and the last byte kept turns into the overrun code.
class Keyboard : public PortDevice {
 public:
  static constexpr uint64_t kByteGap_ns = 1'000'000;
  static constexpr size_t kBufferBytes = 16;
  static constexpr uint8_t kOverrun = 0xFF;  // scan code set 1
  static constexpr uint64_t kRepeatDelay_ns = 500'000'000;
  static constexpr uint64_t kRepeatInterval_ns = 100'000'000;

  Keyboard(PortBus& bus, Pic& pic, Clock& clock);

  void press(ScanKey key);    // ignored while the key is already held (host auto-repeat)
  void release(ScanKey key);  // ignored when the key is not held
  bool busy() const { return !queue_.empty() || deliveryPending_; }

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t, uint8_t) override {}

 private:
  void send(ScanKey key, bool breakCode);
  void queue(uint8_t byte);
  void deliverNext();
  void scheduleRepeat(ScanKey key, uint64_t delay_ns);

  Pic& pic_;
  Clock& clock_;
  std::deque<uint8_t> queue_;
  bool deliveryPending_ = false;
  uint64_t lastByte_ns_ = 0;
  bool anyByteSent_ = false;
  uint8_t data_ = 0;
  bool outputFull_ = false;
  std::set<ScanKey> held_;
  std::vector<std::pair<ScanKey, EventId>> repeats_;
};

}  // namespace pc
