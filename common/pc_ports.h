#pragma once
#include <cstdint>

// The PC's own ports and commands as the program uses them, by name: the two interrupt
// controllers, the interval timer, DMA channel 1 and the keyboard controller. The card's ports
// are derived from its base port (sound/sb_card.h); the VGA's are named in platform/vga.h.
namespace pelzo::io {

// The interrupt controllers (8259): the master serves lines 0..7, the slave lines 8..15 on the
// master's line 2. A mask bit set disables its line.
constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterMask = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;  // written to a command port

// The interrupt vector of a line: 08h.. for the master's lines, 70h.. for the slave's.
constexpr uint8_t irqVector(uint16_t irq) {
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
}
constexpr uint8_t kTimerVector = 0x08;     // line 0
constexpr uint8_t kKeyboardVector = 0x09;  // line 1

// The interval timer (8253), channel 0, which raises line 0.
constexpr uint16_t kTimerChannel0 = 0x40;
constexpr uint16_t kTimerControl = 0x43;
// Channel 0, low byte then high byte of the divisor, mode 3, counting in binary.
constexpr uint8_t kTimerChannel0Divisor = 0x36;

// The DMA controller (8237), channel 1, which feeds the card.
constexpr uint16_t kDmaAddress1 = 0x02;
constexpr uint16_t kDmaCount1 = 0x03;
constexpr uint16_t kDmaMask = 0x0A;
constexpr uint16_t kDmaMode = 0x0B;
constexpr uint16_t kDmaFlipFlop = 0x0C;
constexpr uint16_t kDmaPage1 = 0x83;
constexpr uint8_t kDmaMaskChannel1 = 0x05;
constexpr uint8_t kDmaUnmaskChannel1 = 0x01;
// Single transfer, address counting up, no auto-initialisation, memory to the device.
constexpr uint8_t kDmaSingleReadChannel1 = 0x49;

// The keyboard controller: a make code, or a break code with bit 7 set, for every key event.
constexpr uint16_t kKeyboardData = 0x60;
constexpr uint8_t kKeyReleased = 0x80;
constexpr uint8_t kEscapeCode = 0x01;

}  // namespace pelzo::io
