/*
 * Emulates channel 1 of a DMA controller. The program sets address, count, mode, mask and page
 * through port writes, and a device drains bytes with pull. Address and count are loaded a byte at
 * a time through a shared flip-flop that both reads and writes toggle. Each write sets the base
 * and current value together. pull advances the current address and count; at terminal count it
 * reloads from the base values in auto-init mode, or else masks the channel.
 */
#include "platform/dma.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {
constexpr uint8_t kChannelBits = 0x03;
constexpr uint8_t kChannel = 1;
constexpr uint8_t kMaskSetBit = 0x04;
constexpr uint8_t kAutoInitBit = 0x10;
constexpr uint8_t kDecrementBit = 0x20;
}  // namespace

DmaController::DmaController(PortBus& bus, Memory& memory) : memory_(memory) {
  bus.claim(kAddressPort, kCountPort, this);
  bus.claim(kMaskPort, kFlipFlopPort, this);
  bus.claim(kPagePort, kPagePort, this);
}

void DmaController::setMasked(bool masked) {
  bool wasMasked = masked_;
  masked_ = masked;
  // Only a change from masked to unmasked notifies the listener; writing the same mask state again
  // does not.
  if (wasMasked && !masked && unmaskListener_) unmaskListener_();
}

uint8_t DmaController::readPort(uint16_t port) {
  if (accessListener_) accessListener_();
  if (port == kPagePort) return page_;
  if (port == kAddressPort || port == kCountPort) {
    uint16_t word = port == kAddressPort ? address_ : count_;
    bool high = flipFlop_;
    flipFlop_ = !flipFlop_;
    return static_cast<uint8_t>(high ? word >> 8 : word);
  }
  return 0xFF;  // status and the write-only registers are not modelled
}

void DmaController::writePort(uint16_t port, uint8_t value) {
  if (accessListener_) accessListener_();
  switch (port) {
    case kAddressPort:
    case kCountPort: {
      uint16_t& base = port == kAddressPort ? baseAddress_ : baseCount_;
      // With the flip-flop clear the low byte is replaced, otherwise the high byte: writing 34h
      // then 12h gives 1234h.
      base = flipFlop_ ? static_cast<uint16_t>((base & 0x00FF) | (value << 8))
                       : static_cast<uint16_t>((base & 0xFF00) | value);
      flipFlop_ = !flipFlop_;
      (port == kAddressPort ? address_ : count_) = base;
      // Reloading the count re-arms a channel that had stopped, but the mask stays as it was.
      if (port == kCountPort) terminalCount_ = false;
      break;
    }
    case kMaskPort:
      if ((value & kChannelBits) == kChannel) setMasked((value & kMaskSetBit) != 0);
      break;
    case kModePort:
      if ((value & kChannelBits) == kChannel) mode_ = value;
      break;
    case kFlipFlopPort:
      flipFlop_ = false;
      break;
    case kPagePort:
      page_ = value;
      break;
    default:
      break;
  }
}

uint8_t DmaController::readByte(uint32_t linear) const {
  // Above the installed memory the bus floats high.
  return linear < Memory::kSize ? memory_.read8(linear) : 0xFF;
}

uint32_t DmaController::pull(uint8_t* dst, uint32_t max) {
  uint32_t given = 0;
  while (given < max && !masked_ && !terminalCount_) {
    uint32_t pageBase = uint32_t{page_} << 16;
    // The count register holds one less than the bytes left, so a count of 0 still yields one
    // byte; with max 100 and count 0FFh, n is 100.
    uint32_t n = std::min(max - given, uint32_t{count_} + 1);
    if (mode_ & kDecrementBit) {
      for (uint32_t i = 0; i < n; ++i) {
        dst[given + i] = readByte(pageBase + address_);
        --address_;
      }
    } else {
      // One contiguous run up to the end of the page; the address then wraps to its start.
      n = std::min(n, 0x10000u - address_);
      uint32_t first = pageBase + address_;
      // The whole run is copied with memcpy only when it lies entirely below the video area, or
      // entirely above it and inside memory. Otherwise each byte goes through readByte.
      bool plainRam = first + n <= Memory::kVideoStart ||
                      (first >= Memory::kVideoEnd && first + n <= Memory::kSize);
      if (plainRam) {
        std::memcpy(dst + given, memory_.ram() + first, n);
      } else {
        for (uint32_t i = 0; i < n; ++i) dst[given + i] = readByte(first + i);
      }
      address_ = static_cast<uint16_t>(address_ + n);
    }
    given += n;
    count_ = static_cast<uint16_t>(count_ - n);
    if (count_ == 0xFFFF) {  // the count rolled past zero: terminal count
      if (mode_ & kAutoInitBit) {
        address_ = baseAddress_;
        count_ = baseCount_;
      } else {
        terminalCount_ = true;
        // masked_ is set directly, bypassing setMasked, so no listener runs. Later pulls return 0
        // until the program rewrites the count and unmasks the channel.
        masked_ = true;
      }
    }
  }
  return given;
}

}  // namespace pc
