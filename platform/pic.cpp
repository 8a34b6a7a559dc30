#include "platform/pic.h"

namespace pc {

Pic::Pic(PortBus& bus) {
  chips_[0].vectorBase = 0x08;
  chips_[1].vectorBase = 0x70;
  bus.claim(kMasterCommand, kMasterData, this);
  bus.claim(kSlaveCommand, kSlaveData, this);
}

void Pic::raise(int line) {
  // raise(2) therefore sets the slave's bit 1.
  if (line == 2) line = 9;  // the master's input 2 is the cascade
  if (line < 8)
    chips_[0].irr |= static_cast<uint8_t>(1u << line);
  else
    chips_[1].irr |= static_cast<uint8_t>(1u << (line - 8));
}

int Pic::bestLine(const Chip& c, uint8_t extraIrr) const {
  uint8_t ready = static_cast<uint8_t>((c.irr | extraIrr) & ~c.imr);
  for (int line = 0; line < 8; ++line) {
    // For example, ISR bit 0 set with IRR bit 3 ready gives -1, so the lower-priority line waits.
    if (c.isr & (1u << line)) return -1;  // an equal or higher priority line is in service
    if (ready & (1u << line)) return line;
  }
  return -1;
}

bool Pic::serviceable() const {
  uint8_t cascade = bestLine(chips_[1], 0) >= 0 ? 0x04 : 0x00;
  return bestLine(chips_[0], cascade) >= 0;
}

uint8_t Pic::acknowledge() {
  int slaveLine = bestLine(chips_[1], 0);
  uint8_t cascade = slaveLine >= 0 ? 0x04 : 0x00;
  int line = bestLine(chips_[0], cascade);
  // When nothing is ready, the base+7 vector is returned and no bits change.
  if (line < 0) return static_cast<uint8_t>(chips_[0].vectorBase + 7);  // spurious
  chips_[0].isr |= static_cast<uint8_t>(1u << line);
  // For a slave request, both chips mark a line in service, so the handler must end it on both.
  if (line == 2 && slaveLine >= 0 && !(chips_[0].irr & 0x04)) {
    chips_[1].isr |= static_cast<uint8_t>(1u << slaveLine);
    chips_[1].irr &= static_cast<uint8_t>(~(1u << slaveLine));
    return static_cast<uint8_t>(chips_[1].vectorBase + slaveLine);
  }
  chips_[0].irr &= static_cast<uint8_t>(~(1u << line));
  return static_cast<uint8_t>(chips_[0].vectorBase + line);
}

void Pic::eoi(Chip& c) {
  for (int line = 0; line < 8; ++line) {
    if (c.isr & (1u << line)) {
      c.isr &= static_cast<uint8_t>(~(1u << line));
      return;
    }
  }
}

uint8_t Pic::readPort(uint16_t port) {
  Chip& c = chips_[port >= kSlaveCommand ? 1 : 0];
  if (port & 1) return c.imr;
  return c.readIsr ? c.isr : c.irr;
}

void Pic::writePort(uint16_t port, uint8_t value) {
  Chip& c = chips_[port >= kSlaveCommand ? 1 : 0];
  if (port & 1)
    dataWrite(c, value);
  else
    commandWrite(c, value);
}

void Pic::commandWrite(Chip& c, uint8_t value) {
  // The data writes that follow are ICW2, ICW3 and, if bit 0 asked for it, ICW4; only after these
  // do data writes set the mask again.
  if (value & 0x10) {  // ICW1: start of initialisation
    c.irr = c.isr = 0;
    c.imr = 0;
    c.readIsr = false;
    c.expectIcw4 = value & 0x01;
    c.initStep = 1;
    return;
  }
  if ((value & 0x18) == 0x00) {  // OCW2
    uint8_t op = value & 0xE0;
    if (op == kNonSpecificEoi)
      eoi(c);
    else if (op == kSpecificEoi)
      c.isr &= static_cast<uint8_t>(~(1u << (value & 7)));  // specific EOI
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    // Bit 1 enables the choice, and bit 0 then picks ISR (1) or IRR (0).
    if (value & 0x02) c.readIsr = value & 0x01;
  }
}

void Pic::dataWrite(Chip& c, uint8_t value) {
  switch (c.initStep) {
    case 1:
      c.vectorBase = value & 0xF8;
      c.initStep = 2;
      return;
    case 2:
      c.initStep = c.expectIcw4 ? 3 : 0;
      return;
    case 3:
      c.initStep = 0;
      return;
    default:
      c.imr = value;
  }
}

}  // namespace pc
