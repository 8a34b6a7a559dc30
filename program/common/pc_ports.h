#pragma once
#include <cstdint>

// The PC's own ports and commands as the program uses them, by name: the two interrupt
// controllers, the interval timer, DMA channel 1, the keyboard controller, and the BIOS and DOS
// services the program calls. The card's ports are derived from its base port (sound/sb_card.h);
// the VGA's are named in display/mode_x.h.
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

// The interval timer (8253), channel 0, which raises line 0. Its input clock runs at
// kTimerInput_hz; a divisor of 0 counts 65536 of it, the BIOS's 18.2 ticks a second.
constexpr uint32_t kTimerInput_hz = 1193180;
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

// The BIOS and DOS services the program calls: the interrupt, then the function in AH (and
// its subfunction in AL, as the AX value the call loads).
constexpr uint8_t kVideoService = 0x10;
constexpr uint16_t kSetTextMode = 0x0003;      // set mode 3: 80 x 25 colour text
constexpr uint16_t kSetGraphicsMode = 0x0013;  // set mode 13h: 320 x 200, 256 colours
constexpr uint8_t kKeyboardService = 0x16;
constexpr uint16_t kReadKey = 0x0000;     // waits for a key and takes it from the buffer
constexpr uint16_t kKeyWaiting = 0x0100;  // zero flag clear when a key is in the buffer
constexpr uint8_t kClockService = 0x1A;
constexpr uint16_t kReadRtcTime = 0x0200;  // CH hours, CL minutes, DH seconds in BCD
constexpr uint8_t kDosService = 0x21;
constexpr uint16_t kSetDosTime = 0x2D00;  // CH hour, CL minute, DH second, DL hundredths
constexpr uint8_t kMultiplexService = 0x2F;
constexpr uint16_t kXmsInstalledCheck = 0x4300;  // AL comes back as kXmsInstalled
constexpr uint8_t kXmsInstalled = 0x80;
constexpr uint16_t kXmsEntryPoint = 0x4310;  // ES:BX the driver's entry point

}  // namespace pelzo::io
