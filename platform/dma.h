#pragma once
#include <cstdint>
#include <functional>

#include "platform/memory.h"
#include "platform/ports.h"

namespace pc {

// The 8237 DMA controller as the sound card uses it: channel 1 only (address 02h, count 03h,
// mask 0Ah, mode 0Bh, byte flip-flop clear 0Ch, page 83h). Writes for the other channels are
// accepted and ignored. A device pulls bytes from the channel in chunks; each byte comes from
// page * 65536 + address, and the address wraps within its 64 KiB page as on the real chip.
class DmaController : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0x02;
  static constexpr uint16_t kCountPort = 0x03;
  static constexpr uint16_t kMaskPort = 0x0A;
  static constexpr uint16_t kModePort = 0x0B;
  static constexpr uint16_t kFlipFlopPort = 0x0C;
  static constexpr uint16_t kPagePort = 0x83;

  DmaController(PortBus& bus, Memory& memory);

  bool masked() const { return masked_; }
  uint8_t mode() const { return mode_; }
  uint8_t page() const { return page_; }
  uint16_t currentCount() const { return count_; }
  bool terminalCount() const { return terminalCount_; }
  // Bytes the channel will still hand over before it reaches terminal count.
  uint32_t remaining() const { return terminalCount_ ? 0 : uint32_t{count_} + 1; }

  // The device's request line: copies up to `max` bytes of the current transfer into `dst`,
  // advancing address and count, and returns how many it gave (0 while masked or after
  // terminal count, when the channel masks itself unless it auto-initialises).
  uint32_t pull(uint8_t* dst, uint32_t max);

  // Called whenever channel 1 becomes unmasked, so a waiting device can resume.
  void setUnmaskListener(std::function<void()> listener) { unmaskListener_ = std::move(listener); }
  // Called before the program reads or writes any of the channel's registers, so the device
  // first takes every byte due by now: what the program sees and changes never depends on
  // when else the device happened to catch up.
  void setAccessListener(std::function<void()> listener) { accessListener_ = std::move(listener); }

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

 private:
  void setMasked(bool masked);
  uint8_t readByte(uint32_t linear) const;

  Memory& memory_;
  bool flipFlop_ = false;  // false: the next address or count byte is the low byte
  bool masked_ = true;
  uint8_t mode_ = 0;
  uint8_t page_ = 0;
  uint16_t baseAddress_ = 0, baseCount_ = 0;
  uint16_t address_ = 0, count_ = 0;
  bool terminalCount_ = false;
  std::function<void()> unmaskListener_;
  std::function<void()> accessListener_;
};

}  // namespace pc
