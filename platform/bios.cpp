#include "platform/bios.h"

#include <array>

#include "platform/pic.h"

namespace pc {
namespace {
constexpr FarPtr kBufferHead{0x0040, 0x001A};
constexpr FarPtr kBufferTail{0x0040, 0x001C};
constexpr uint16_t kBufferStart = 0x001E;
constexpr uint16_t kBufferEnd = 0x003E;

constexpr uint8_t kLeftShift = 0x2A, kRightShift = 0x36;

// ASCII of the make codes 00h..39h on a US keyboard, plain and shifted.
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";

uint8_t toBcd(uint32_t v) {
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
}  // namespace

Bios::Bios(Cpu& cpu, uint32_t rtcStart_s) : cpu_(cpu), rtcStart_s_(rtcStart_s % 86400) {
  Memory& m = cpu.memory();
  m.write16(kBufferHead, kBufferStart);
  m.write16(kBufferTail, kBufferStart);
  m.write8(kVideoMode, 0x03);
  setTickCount(static_cast<uint32_t>(uint64_t{rtcStart_s_} * kTicksPerDay / 86400));
  cpu.setVector(0x08, cpu.registerRoutine("BIOS timer tick", [this](Regs&) { timerTick(); }));
  cpu.setVector(0x09, cpu.registerRoutine("BIOS keyboard", [this](Regs&) { keyboardInterrupt(); }));
  cpu.setVector(0x10, cpu.registerRoutine("BIOS video", [this](Regs& r) { video(r); }));
  cpu.setVector(
      0x16, cpu.registerRoutine("BIOS keyboard services", [this](Regs& r) { keyboardService(r); }));
  cpu.setVector(0x1A,
                cpu.registerRoutine("BIOS clock services", [this](Regs& r) { clockService(r); }));

  // Every other hardware interrupt vector points at a routine that only acknowledges it, so a
  // request no program handler takes ends there. Line 9, where a card set to line 2 arrives,
  // is passed on to INT 0Ah, the vector of line 2 on the first PCs.
  FarPtr masterLine = cpu.registerRoutine("BIOS hardware interrupt", [this](Regs&) {
    cpu_.out(Pic::kMasterCommand, Pic::kNonSpecificEoi);
  });
  FarPtr slaveLine =
      cpu.registerRoutine("BIOS hardware interrupt (second controller)", [this](Regs&) {
        cpu_.out(Pic::kSlaveCommand, Pic::kNonSpecificEoi);
        cpu_.out(Pic::kMasterCommand, Pic::kNonSpecificEoi);
      });
  FarPtr lineNine = cpu.registerRoutine("BIOS line 9 to INT 0Ah", [this](Regs&) {
    cpu_.out(Pic::kSlaveCommand, Pic::kNonSpecificEoi);
    cpu_.interrupt(0x0A);  // its handler acknowledges the cascade line on the master
  });
  for (uint8_t vector = 0x0A; vector <= 0x0F; ++vector) cpu.setVector(vector, masterLine);
  for (uint8_t vector = 0x70; vector <= 0x77; ++vector)
    cpu.setVector(vector, vector == 0x71 ? lineNine : slaveLine);
}

uint32_t Bios::rtcSeconds() const {
  return static_cast<uint32_t>((rtcStart_s_ + cpu_.clock().now_ns() / 1000000000ull) % 86400);
}

void Bios::timerTick() {
  uint32_t ticks = tickCount() + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    cpu_.memory().write8(kMidnightFlag, 1);
  }
  setTickCount(ticks);
  cpu_.out(Pic::kMasterCommand, Pic::kNonSpecificEoi);
}

void Bios::keyboardInterrupt() {
  uint8_t byte = cpu_.in(0x60);
  Memory& m = cpu_.memory();
  if (byte == 0xE0) {
    extendedPrefix_ = true;
  } else {
    bool extended = extendedPrefix_;
    extendedPrefix_ = false;
    uint8_t code = byte & 0x7F;
    bool released = byte & 0x80;
    uint8_t shift = m.read8(kShiftFlags);
    if (!extended && (code == kLeftShift || code == kRightShift)) {
      uint8_t bit = code == kRightShift ? 0x01 : 0x02;
      m.write8(kShiftFlags, static_cast<uint8_t>(released ? (shift & ~bit) : (shift | bit)));
    } else if (!released) {
      uint8_t ascii = 0;
      if (extended) {
        if (code == 0x1C) ascii = '\r';  // keypad Enter
        if (code == 0x35) ascii = '/';   // keypad slash
      } else if (code < sizeof kPlain - 1) {
        ascii = static_cast<uint8_t>((shift & 0x03) ? kShifted[code] : kPlain[code]);
      }
      pushKey(static_cast<uint16_t>((code << 8) | ascii));
    }
  }
  cpu_.out(Pic::kMasterCommand, Pic::kNonSpecificEoi);
}

void Bios::pushKey(uint16_t key) {
  Memory& m = cpu_.memory();
  uint16_t tail = m.read16(kBufferTail);
  uint16_t next = static_cast<uint16_t>(tail + 2 == kBufferEnd ? kBufferStart : tail + 2);
  if (next == m.read16(kBufferHead)) return;  // buffer full: the key is lost (the BIOS beeps)
  m.write16(FarPtr{0x0040, tail}, key);
  m.write16(kBufferTail, next);
}

bool Bios::keyAvailable() const {
  const Memory& m = cpu_.memory();
  return m.read16(kBufferHead) != m.read16(kBufferTail);
}

uint16_t Bios::peekKey() const {
  return cpu_.memory().read16(FarPtr{0x0040, cpu_.memory().read16(kBufferHead)});
}

uint16_t Bios::popKey() {
  Memory& m = cpu_.memory();
  uint16_t head = m.read16(kBufferHead);
  uint16_t key = m.read16(FarPtr{0x0040, head});
  m.write16(kBufferHead, static_cast<uint16_t>(head + 2 == kBufferEnd ? kBufferStart : head + 2));
  return key;
}

void Bios::video(Regs& r) {
  if (r.ah() != 0x00) return;
  uint8_t mode = r.al() & 0x7F;
  cpu_.memory().write8(kVideoMode, mode);
  if (modeHandler_) modeHandler_(mode);
}

void Bios::keyboardService(Regs& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      // The BIOS waits with interrupts enabled, so the keyboard interrupt can fill the buffer.
      while (!keyAvailable()) {
        if (keyWaitHandler_) keyWaitHandler_();
        if (keyAvailable()) break;
        cpu_.sti();
        cpu_.hlt();
      }
      r.ax = popKey();
      break;
    case 0x01:
    case 0x11:
      if (keyAvailable()) {
        r.zero = false;
        r.ax = peekKey();
      } else {
        r.zero = true;
        if (keyWaitHandler_) keyWaitHandler_();
        // Like the real BIOS, the status call enables interrupts: a program polling it in a
        // loop still gets the keyboard interrupt that fills the buffer. Nothing can put a key
        // in the buffer before the next interrupt, so the call lets the time until then pass
        // (a loop of status calls costs the host nothing while it waits).
        cpu_.sti();
        cpu_.hlt();
      }
      break;
    case 0x02:
      r.setAl(cpu_.memory().read8(kShiftFlags));
      break;
    default:
      break;
  }
}

void Bios::clockService(Regs& r) {
  switch (r.ah()) {
    case 0x00: {
      uint32_t t = tickCount();
      r.cx = static_cast<uint16_t>(t >> 16);
      r.dx = static_cast<uint16_t>(t);
      r.setAl(cpu_.memory().read8(kMidnightFlag));
      cpu_.memory().write8(kMidnightFlag, 0);
      break;
    }
    case 0x02: {
      uint32_t s = rtcSeconds();
      r.setCh(toBcd(s / 3600));
      r.setCl(toBcd(s / 60 % 60));
      r.setDh(toBcd(s % 60));
      r.setDl(0);
      r.carry = false;
      break;
    }
    default:
      r.carry = true;
  }
}

}  // namespace pc
