#pragma once
#include <cstdint>

#include "platform/ports.h"

namespace pc {

// The cascaded 8259 pair: master at 20h/21h (vectors 08h..0Fh), slave at A0h/A1h
// (vectors 70h..77h) on the master's line 2. Edge-triggered, fully nested priority
// (line 0 highest, the slave's lines in place of line 2), non-specific and specific EOI.
// As on an AT, the master's input 2 carries the slave, and a card set to the bus's line 2
// arrives on the slave's input 1 (line 9); the BIOS passes that on to INT 0Ah.
class Pic : public PortDevice {
 public:
  static constexpr uint16_t kMasterCommand = 0x20, kMasterData = 0x21;
  static constexpr uint16_t kSlaveCommand = 0xA0, kSlaveData = 0xA1;
  // Operation command word 2, written to a command port: the end of interrupt for the line
  // of highest priority in service, or (specific) for the line in bits 0..2.
  static constexpr uint8_t kNonSpecificEoi = 0x20;
  static constexpr uint8_t kSpecificEoi = 0x60;

  explicit Pic(PortBus& bus);

  // A device's interrupt line rises (0..15; line 2 arrives as line 9). The request is latched
  // even while masked.
  void raise(int line);

  // True when a request is unmasked and not blocked by an in-service line of equal or higher
  // priority: what the CPU sees on its INTR pin.
  bool hasPending() const {
    // Most of the time nothing unmasked is requested on either chip.
    if (!((chips_[0].irr & ~chips_[0].imr) | (chips_[1].irr & ~chips_[1].imr))) return false;
    return serviceable();
  }
  // The CPU's interrupt acknowledge: marks the request in service and returns its vector.
  uint8_t acknowledge();

  uint8_t mask(int chip) const { return chips_[chip].imr; }
  uint8_t inService(int chip) const { return chips_[chip].isr; }

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;

 private:
  struct Chip {
    uint8_t irr = 0;     // interrupt request register
    uint8_t isr = 0;     // in-service register
    uint8_t imr = 0xFF;  // interrupt mask register (1 = masked)
    uint8_t vectorBase = 0;
    bool readIsr = false;  // OCW3: port 20h/A0h reads the ISR instead of the IRR
    int initStep = 0;      // 0 = running; 1..3 = expecting ICW2..ICW4
    bool expectIcw4 = false;
  };
  // Best serviceable line of a chip, or -1; `extraIrr` adds the cascade input.
  int bestLine(const Chip& c, uint8_t extraIrr) const;
  bool serviceable() const;
  void commandWrite(Chip& c, uint8_t value);
  void dataWrite(Chip& c, uint8_t value);
  static void eoi(Chip& c);

  Chip chips_[2];
};

}  // namespace pc
