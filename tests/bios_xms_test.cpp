// BIOS keyboard and clock services, and the XMS driver's upper memory blocks.
#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

using pc::FarPtr;
using pc::Machine;
using pc::Regs;

// Int 16h function 0 returns the scan code in AH and the character in AL. Enter gives 1C0Dh, and
// the prefixed cursor key gives 4800h with no character. Function 1 only looks, setting the zero
// flag when nothing waits.
TEST(BiosKeyboardTest, KeysTypedReachTheBufferThroughInt9) {
  Machine m;
  m.keyboard.press({0x1C, false});  // Enter
  m.keyboard.release({0x1C, false});
  m.keyboard.press({0x48, true});  // cursor up, with its E0h prefix
  m.keyboard.release({0x48, true});
  Regs r;
  r.ax = 0x0000;
  m.cpu.interrupt(0x16, r);
  EXPECT_EQ(r.ax, 0x1C0D);
  r.ax = 0x0000;
  m.cpu.interrupt(0x16, r);
  EXPECT_EQ(r.ax, 0x4800);
  r.ax = 0x0100;
  m.cpu.interrupt(0x16, r);
  EXPECT_TRUE(r.zero) << "buffer empty";
}

// Shift is never released, so it is still down when the A key (1Eh) arrives and the character is
// 41h.
TEST(BiosKeyboardTest, ShiftGivesCapitals) {
  Machine m;
  m.keyboard.press({0x2A, false});
  m.keyboard.press({0x1E, false});
  m.keyboard.release({0x1E, false});
  Regs r;
  m.cpu.interrupt(0x16, r);
  EXPECT_EQ(r.ax, 0x1E41);
}

TEST(BiosKeyboardTest, HeldKeyRepeatsOnTheVirtualClock) {
  Machine m;
  std::vector<uint8_t> bytes;
  // The handler stands in for the BIOS one: it records each byte at port 60h and sends end of
  // interrupt to the PIC, so the count sees every byte the keyboard raises.
  m.cpu.setVector(9, m.cpu.registerRoutine("count", [&](Regs&) {
    bytes.push_back(m.cpu.in(0x60));
    m.cpu.out(0x20, 0x20);
  }));
  m.keyboard.press({0x4D, true});
  m.keyboard.press({0x4D, true});  // the host's own repeat is ignored
  while (m.clock.now_ns() < 1'000'000'000ull) m.cpu.hlt();
  m.keyboard.release({0x4D, true});
  while (m.keyboard.busy()) m.cpu.hlt();
  // Press, then repeats at 0.5 s and every 0.1 s up to 1 s: 1 + 6 make codes, then the break.
  std::vector<uint8_t> expect;
  for (int i = 0; i < 7; ++i) expect.insert(expect.end(), {0xE0, 0x4D});
  // The break code is the make code with bit 7 set: 4Dh becomes CDh.
  expect.insert(expect.end(), {0xE0, 0xCD});
  EXPECT_EQ(bytes, expect);
}

TEST(BiosClockTest, RealTimeClockInPackedBcd) {
  pc::MachineConfig config;
  // 38,272 seconds is 10:37:52. Function 2 of int 1Ah returns hours, minutes and seconds in CH, CL
  // and DH as packed BCD, so each hex byte reads as the decimal number.
  config.rtcStart_s = 10 * 3600 + 37 * 60 + 52;
  Machine m(config);
  Regs r;
  r.ax = 0x0200;
  m.cpu.interrupt(0x1A, r);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ch(), 0x10);
  EXPECT_EQ(r.cl(), 0x37);
  EXPECT_EQ(r.dh(), 0x52);
}

TEST(BiosVideoTest, ModeSetIsRecordedAndPassedToTheCard) {
  Machine m;
  int seen = -1;
  m.bios.setModeHandler([&](uint8_t mode) { seen = mode; });
  Regs r;
  r.ax = 0x0013;
  m.cpu.interrupt(0x10, r);
  EXPECT_EQ(seen, 0x13);
  EXPECT_EQ(m.bios.videoMode(), 0x13);
}

// Finds the driver through int 2Fh, where AL=80h from function 4300h means it is present, and
// takes its entry point from ES:BX of function 4310h. The call method puts the function in AH and
// its argument in DX.
struct Xms {
  explicit Xms(Machine& machine) : m(machine) {
    Regs r;
    r.ax = 0x4300;
    m.cpu.interrupt(0x2F, r);
    present = r.al() == 0x80;
    r.ax = 0x4310;
    m.cpu.interrupt(0x2F, r);
    entry = FarPtr{r.es, r.bx};
  }
  Regs call(uint8_t fn, uint16_t dx = 0) {
    Regs r;
    r.setAh(fn);
    r.dx = dx;
    m.cpu.farCall(entry, r);
    return r;
  }
  Machine& m;
  bool present = false;
  FarPtr entry;
};

TEST(XmsTest, VersionAndUpperMemoryBlocks) {
  Machine m;
  Xms xms(m);
  ASSERT_TRUE(xms.present);
  Regs v = xms.call(0x00);
  EXPECT_EQ(v.ax, 0x0300);
  EXPECT_EQ(v.bx, 0x035F);
  // Function 10h asks for DX paragraphs. A block of 1000h paragraphs from C800h ends at D800h,
  // where the second block starts. The third request is refused and DX holds the largest block
  // left.
  Regs a = xms.call(0x10, 0x1000);
  EXPECT_EQ(a.ax, 1);
  EXPECT_EQ(a.bx, 0xC800);
  EXPECT_EQ(a.dx, 0x1000);
  Regs b = xms.call(0x10, 0x1000);
  EXPECT_EQ(b.bx, 0xD800);
  Regs refused = xms.call(0x10, 0x1000);
  EXPECT_EQ(refused.ax, 0);
  EXPECT_EQ(refused.dx, 0x0800) << "the largest block left";
  EXPECT_EQ(xms.call(0x11, 0xC800).ax, 1);
  EXPECT_EQ(xms.call(0x11, 0xC800).ax, 0) << "released twice";
  EXPECT_EQ(xms.call(0x10, 0x0800).bx, 0xC800) << "first fit";
}

TEST(XmsTest, AbsentDriverAnswersNothing) {
  pc::MachineConfig config;
  config.xms = false;
  Machine m(config);
  Xms xms(m);
  EXPECT_FALSE(xms.present);
}

TEST(XmsTest, UpperMemoryIsPlainRamTheProgramReadsDirectly) {
  Machine m;
  Xms xms(m);
  uint16_t seg = xms.call(0x10, 16).bx;
  m.memory.write8(FarPtr{seg, 1}, 0x5A);
  EXPECT_EQ(m.memory.ram()[seg * 16 + 1], 0x5A);
}

}  // namespace
