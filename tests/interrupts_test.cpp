// Interrupt controller, interrupt flag, vectors and the timer, seen as a DOS program sees them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/fault.h"
#include "platform/machine.h"

namespace {

using pc::FarPtr;
using pc::Machine;

class InterruptTest : public ::testing::Test {
 protected:
  // Installs a handler on a vector that records its IRQ and, unless told not to, sends EOI.
  void hook(int irq, bool eoi = true) {
    uint8_t vec = static_cast<uint8_t>(irq < 8 ? 8 + irq : 0x70 + irq - 8);
    m.cpu.setVector(vec, m.cpu.registerRoutine("test irq", [this, irq, eoi](pc::Regs&) {
      seen.push_back(irq);
      seenWithIf.push_back(m.cpu.interruptsEnabled());
      if (eoi) {
        if (irq >= 8) m.cpu.out(0xA0, 0x20);
        m.cpu.out(0x20, 0x20);
      }
    }));
  }
  Machine m;
  std::vector<int> seen;
  std::vector<bool> seenWithIf;
};

TEST_F(InterruptTest, DeliveredOnlyWhileTheInterruptFlagIsSet) {
  hook(7);
  m.cpu.out(0x21, 0x7F & 0xB8);  // unmask line 7 too
  m.cpu.cli();
  m.pic.raise(7);
  m.cpu.in(0x21);
  EXPECT_TRUE(seen.empty());
  m.cpu.sti();
  ASSERT_EQ(seen, std::vector<int>{7});
  EXPECT_FALSE(seenWithIf[0]) << "a handler runs with interrupts disabled";
  EXPECT_TRUE(m.cpu.interruptsEnabled()) << "IRET restores the flag";
}

TEST_F(InterruptTest, MaskedLineIsLatchedAndDeliveredWhenUnmasked) {
  hook(5);
  m.pic.raise(5);
  m.cpu.in(0x21);
  EXPECT_TRUE(seen.empty());
  m.cpu.out(0x21, 0xB8 & ~0x20);
  EXPECT_EQ(seen, std::vector<int>{5});
}

TEST_F(InterruptTest, PriorityAndEndOfInterrupt) {
  hook(3);
  hook(5, /*eoi=*/false);
  m.cpu.out(0x21, 0x00);
  m.cpu.cli();
  m.pic.raise(5);
  m.pic.raise(3);
  m.cpu.sti();
  EXPECT_EQ(seen, (std::vector<int>{3, 5})) << "line 3 outranks line 5";
  // Line 5 is still in service: a new request on 5 or 6 waits, one on 3 does not.
  EXPECT_EQ(m.pic.inService(0), 0x20);
  hook(6);
  m.pic.raise(6);
  m.cpu.in(0x21);
  EXPECT_EQ(seen.size(), 2u);
  m.cpu.out(0x20, 0x20);  // non-specific EOI ends line 5, and line 6 follows at once
  EXPECT_EQ(seen, (std::vector<int>{3, 5, 6}));
}

TEST_F(InterruptTest, SlaveLinesArriveThroughTheCascade) {
  hook(10);
  m.cpu.out(0x21, 0xFF);  // everything on the master masked
  m.cpu.out(0xA1, 0xFB);  // line 10 = slave line 2
  m.pic.raise(10);
  m.cpu.in(0x21);
  EXPECT_TRUE(seen.empty());
  m.cpu.out(0x21, 0xFB);  // cascade line 2 enabled
  EXPECT_EQ(seen, std::vector<int>{10});
  EXPECT_EQ(m.pic.inService(0), 0) << "both controllers got their EOI";
  EXPECT_EQ(m.pic.inService(1), 0);
}

TEST_F(InterruptTest, HandlersNestWhenOneEnablesInterrupts) {
  std::vector<std::string> order;
  m.cpu.setVector(0x0F, m.cpu.registerRoutine("outer", [&](pc::Regs&) {
    order.push_back("outer in");
    m.cpu.out(0x20, 0x20);
    m.pic.raise(3);
    m.cpu.sti();
    order.push_back("outer out");
  }));
  m.cpu.setVector(0x0B, m.cpu.registerRoutine("inner", [&](pc::Regs&) {
    order.push_back("inner");
    m.cpu.out(0x20, 0x20);
  }));
  m.cpu.out(0x21, 0x00);
  m.pic.raise(7);
  m.cpu.in(0x60);
  EXPECT_EQ(order, (std::vector<std::string>{"outer in", "inner", "outer out"}));
}

TEST_F(InterruptTest, VectorWithoutCodeIsAFault) {
  m.cpu.setVector(0x60, FarPtr{0x1234, 0x5678});
  EXPECT_THROW(m.cpu.interrupt(0x60), pc::EmulationFault);
}

TEST_F(InterruptTest, VectorsAreSavedAndRestoredThroughDos) {
  FarPtr mine = m.cpu.registerRoutine("mine", [](pc::Regs&) {});
  pc::Regs r;
  r.ax = 0x3509;
  m.cpu.interrupt(0x21, r);
  FarPtr saved{r.es, r.bx};
  EXPECT_EQ(m.cpu.routineName(saved), "BIOS keyboard");
  r.ax = 0x2509;
  r.ds = mine.segment;
  r.dx = mine.offset;
  m.cpu.interrupt(0x21, r);
  EXPECT_EQ(m.cpu.vector(9), mine);
  EXPECT_EQ(m.memory.read16(FarPtr{0, 0x24}), mine.offset) << "the table lives in memory";
  r.ax = 0x2509;
  r.ds = saved.segment;
  r.dx = saved.offset;
  m.cpu.interrupt(0x21, r);
  EXPECT_EQ(m.cpu.vector(9), saved);
}

TEST(TimerTest, RateFollowsTheDivisor) {
  struct Case {
    uint16_t divisor;
    double hz;
  };
  for (Case c : {Case{0, 18.2065}, Case{19886, 60.0010}, Case{4474, 266.6920}}) {
    Machine m;
    int ticks = 0;
    m.cpu.setVector(8, m.cpu.registerRoutine("count", [&](pc::Regs&) {
      ++ticks;
      m.cpu.out(0x20, 0x20);
    }));
    m.cpu.out(0x43, 0x36);
    m.cpu.out(0x40, static_cast<uint8_t>(c.divisor));
    m.cpu.out(0x40, static_cast<uint8_t>(c.divisor >> 8));
    uint64_t start = m.clock.now_ns();
    while (m.clock.now_ns() - start < 10'000'000'000ull) m.cpu.hlt();
    EXPECT_NEAR(ticks / 10.0, c.hz, 0.15) << "divisor " << c.divisor;
  }
}

TEST(TimerTest, BiosCountsTicksAndWrapsAtMidnight) {
  Machine m;
  m.bios.setTickCount(pc::Bios::kTicksPerDay - 2);
  m.cpu.out(0x21, 0xFE);
  while (m.bios.tickCount() != 0) m.cpu.hlt();
  EXPECT_EQ(m.memory.read8(pc::Bios::kMidnightFlag), 1);
  m.cpu.hlt();
  EXPECT_EQ(m.bios.tickCount(), 1u);
}

TEST(PacingTest, HaltWithInterruptsDisabledIsAFault) {
  Machine m;
  m.cpu.cli();
  EXPECT_THROW(m.cpu.hlt(), pc::EmulationFault);
}

TEST(PacingTest, SpinningOnAPortMovesTheClockInSmallSteps) {
  Machine m;
  // Port 3FFh answers nothing. A bounded poll of it takes about as long as on a real bus...
  uint64_t before = m.clock.now_ns();
  for (int i = 0; i < 3072; ++i) m.cpu.in(0x3FF);
  uint64_t took = m.clock.now_ns() - before;
  EXPECT_GT(took, 3'000'000ull);
  EXPECT_LT(took, 10'000'000ull);
  // ...while an endless wait still gets to the timer's tick soon.
  uint32_t ticks = m.bios.tickCount();
  while (m.bios.tickCount() == ticks) m.cpu.in(0x3FF);
  EXPECT_LT(m.clock.now_ns() - before, 70'000'000ull);
}

TEST(PacingTest, DeterministicRunsAgree) {
  auto trace = [] {
    Machine m;
    std::vector<uint64_t> times;
    m.cpu.setVector(8, m.cpu.registerRoutine("t", [&](pc::Regs&) {
      times.push_back(m.clock.now_ns());
      m.cpu.out(0x20, 0x20);
    }));
    m.cpu.out(0x43, 0x36);
    m.cpu.out(0x40, 0xE8);
    m.cpu.out(0x40, 0x03);
    for (int i = 0; i < 500; ++i) {
      m.cpu.in(0x61);
      if (i % 7 == 0) m.cpu.hlt();
    }
    return times;
  };
  EXPECT_EQ(trace(), trace());
}

TEST(ClockTest, AnInputComesAfterADevicesEventOfTheSameTime) {
  // Played back from a record, an input is scheduled long before the device's event of the
  // same time; live, long after. Either way the device's event runs first.
  for (bool inputFirst : {true, false}) {
    pc::Clock clock;
    std::vector<char> order;
    auto input = [&] { clock.scheduleInputAt(5000, [&] { order.push_back('k'); }); };
    if (inputFirst) input();
    clock.scheduleAt(5000, [&] { order.push_back('d'); });
    clock.scheduleInputAt(4999, [&] { order.push_back('e'); });
    if (!inputFirst) input();
    clock.advanceTo(6000);
    EXPECT_EQ(order, (std::vector<char>{'e', 'd', 'k'})) << inputFirst;
  }
}

TEST(PortBusTest, UnclaimedPortsReadFFAndIgnoreWrites) {
  Machine m;
  m.cpu.out(0x300, 0x12);
  EXPECT_EQ(m.cpu.in(0x300), 0xFF);
}

}  // namespace

namespace {

// The timer keeps its rate in long runs: its event times come from the tick count, whose
// product with the period passes 64 bits after about four hours at the standard rate.
TEST(TimerTest, KeepsItsRateForHours) {
  pc::Machine m;
  uint64_t ticks = 0;
  m.cpu.setVector(0x08, m.cpu.registerRoutine("count", [&](pc::Regs&) {
    ++ticks;
    m.cpu.out(0x20, 0x20);
  }));
  m.cpu.sti();
  constexpr uint64_t kFiveHours_ns = 5ull * 3600 * 1'000'000'000;
  const double expected = 5.0 * 3600 * 1193180 / 65536;
  // A timer gone wrong fires without end; the loop stops soon after the count is passed.
  while (m.clock.now_ns() < kFiveHours_ns && static_cast<double>(ticks) < expected + 100)
    m.cpu.hlt();
  EXPECT_NEAR(double(ticks), expected, 1.0);
  EXPECT_GE(m.clock.now_ns(), kFiveHours_ns);
}

}  // namespace
