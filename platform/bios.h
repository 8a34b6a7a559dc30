#pragma once
#include <cstdint>
#include <functional>

#include "platform/cpu.h"

namespace pc {

// The BIOS services the program uses, installed on their vectors at power-on:
//  INT 08h  timer tick: counts the ticks at 0040:006C (wrapping at midnight), sends the EOI;
//  INT 09h  keyboard: turns the bytes at port 60h into BIOS keys in the buffer at 0040:001E;
//  INT 10h  AH=00h set video mode;
//  INT 16h  AH=00h read key (waits), AH=01h key status;
//  INT 1Ah  AH=00h tick count, AH=02h real-time clock in packed BCD;
//  INT 0Ah..0Fh, 70h..77h  the other hardware interrupts: acknowledged and nothing else,
//           except line 9 (INT 71h), which is passed on to INT 0Ah as a card's line 2.
class Bios {
 public:
  static constexpr FarPtr kTickCount{0x0040, 0x006C};
  static constexpr FarPtr kMidnightFlag{0x0040, 0x0070};
  static constexpr FarPtr kVideoMode{0x0040, 0x0049};
  static constexpr FarPtr kShiftFlags{0x0040, 0x0017};
  static constexpr uint32_t kTicksPerDay = 0x1800B0;

  // rtcStart_s: the real-time clock's time of day, in seconds, at power-on.
  Bios(Cpu& cpu, uint32_t rtcStart_s);

  // Called when INT 10h sets a mode; the video card programs its registers the BIOS way.
  void setModeHandler(std::function<void(uint8_t mode)> handler) {
    modeHandler_ = std::move(handler);
  }
  // Called each time INT 16h finds the key buffer empty while the program waits for a key
  // (a host script uses it to type a key when it has none left).
  void setKeyWaitHandler(std::function<void()> handler) { keyWaitHandler_ = std::move(handler); }

  uint32_t tickCount() const { return cpu_.memory().read32(kTickCount); }
  void setTickCount(uint32_t ticks) { cpu_.memory().write32(kTickCount, ticks); }
  uint32_t rtcSeconds() const;  // the real-time clock's time of day now
  uint8_t videoMode() const { return cpu_.memory().read8(kVideoMode); }
  bool keyAvailable() const;

 private:
  void timerTick();
  void keyboardInterrupt();
  void video(Regs& r);
  void keyboardService(Regs& r);
  void clockService(Regs& r);
  void pushKey(uint16_t key);
  uint16_t peekKey() const;
  uint16_t popKey();

  Cpu& cpu_;
  uint32_t rtcStart_s_;
  std::function<void(uint8_t)> modeHandler_;
  std::function<void()> keyWaitHandler_;
  bool extendedPrefix_ = false;
};

}  // namespace pc
