// The DMA controller and the Sound Blaster, driven through their ports as a DOS program does.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"

namespace {

using pc::AudioFormat;
using pc::Machine;
using pc::MachineConfig;
using pc::SoundBlaster;

// One byte the sink received, with the side the sink assigned to it.
struct Played {
  uint8_t byte;
  bool left;
};

// Records every byte with its side, and every chunk's format.
class RecordingSink : public pc::AudioSink {
 public:
  // Each call is one chunk and pushes one format, so formats.size() counts chunks. In stereo the
  // sides alternate starting from the side firstIsLeft names, with even indices taking that side.
  // In mono every byte counts as left.
  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override {
    formats.push_back(format);
    for (uint32_t i = 0; i < count; ++i) {
      // With firstIsLeft false, i=0 gives false==true, which is right; i=1 gives false==false,
      // which is left.
      bool left = format.stereo ? (firstIsLeft == (i % 2 == 0)) : true;
      played.push_back({bytes[i], left});
    }
  }
  std::vector<Played> played;
  std::vector<AudioFormat> formats;
};

// A present card at the given base port and IRQ line that reports version major.minor in answer to
// DSP command E1h.
MachineConfig withCard(uint8_t major, uint8_t minor, uint16_t base = 0x220, int irq = 7) {
  MachineConfig c;
  c.soundBlaster = {true, base, irq, major, minor};
  return c;
}

class SoundBlasterTest : public ::testing::Test {
 protected:
  // Each call replaces the whole machine, but sink and irqTimes live on, so tests that build more
  // than once clear them themselves.
  void build(const MachineConfig& config) {
    m = std::make_unique<Machine>(config);
    m->soundBlaster.setSink(&sink);
    uint16_t base = config.soundBlaster.base;
    int irq = config.soundBlaster.irq;
    uint8_t vec = static_cast<uint8_t>(irq < 8 ? 8 + irq : 0x70 + irq - 8);
    // The handler records when it ran. Unless acknowledge is off, it reads base+0Eh, which lowers
    // the card's line. It then sends end-of-interrupt 20h to port 20h.
    m->cpu.setVector(vec, m->cpu.registerRoutine("card irq", [this, base](pc::Regs&) {
      irqTimes.push_back(m->clock.now_ns());
      if (acknowledge) m->cpu.in(static_cast<uint16_t>(base + 0x0E));
      m->cpu.out(0x20, 0x20);
    }));
    // Clears this line's bit in the interrupt mask at port 21h so the card's interrupt reaches the
    // handler.
    m->cpu.out(0x21, static_cast<uint8_t>(m->cpu.in(0x21) & ~(1u << irq)));
  }
  void SetUp() override { build(withCard(3, 2)); }

  uint16_t base() const { return m->soundBlaster.config().base; }
  // Spins with no limit while bit 7 of base+0Ch (busy) is set, then writes the command or data
  // byte.
  void dsp(uint8_t v) {
    while (m->cpu.in(base() + 0x0C) & 0x80) {
    }
    m->cpu.out(base() + 0x0C, v);
  }
  // Waits for bit 7 of base+0Eh (data ready) and then reads base+0Ah; returns -1 if no byte comes
  // in 2000 polls. Where no card answers, both ports read FFh, so the result is FFh.
  int readDsp() {
    for (int i = 0; i < 2000; ++i)
      if (m->cpu.in(base() + 0x0E) & 0x80) return m->cpu.in(base() + 0x0A);
    return -1;
  }
  // The mixer register index goes to base+4 and its value to base+5.
  void mixer(uint8_t reg, uint8_t v) {
    m->cpu.out(base() + 4, reg);
    m->cpu.out(base() + 5, v);
  }
  // Channel 1 programmed as the player does: single transfer, increment, read from memory.
  void dma(uint32_t linear, uint32_t bytes) {
    // Masks channel 1 (mask bit 4 plus channel 1) while it is reprogrammed.
    m->cpu.out(0x0A, 5);
    // Clears the byte flip-flop so the next 16-bit register write starts with the low byte.
    m->cpu.out(0x0C, 0);
    m->cpu.out(0x0B, 0x49);
    m->cpu.out(0x02, static_cast<uint8_t>(linear));
    m->cpu.out(0x02, static_cast<uint8_t>(linear >> 8));
    // The page register supplies bits 16..23; for example, linear 30000h gives page 3 and address
    // 0000h.
    m->cpu.out(0x83, static_cast<uint8_t>(linear >> 16));
    // The controller's count is bytes - 1; 1000 bytes are written as 999.
    m->cpu.out(0x03, static_cast<uint8_t>(bytes - 1));
    m->cpu.out(0x03, static_cast<uint8_t>((bytes - 1) >> 8));
    // Unmasks channel 1, so transfers can begin.
    m->cpu.out(0x0A, 1);
  }
  // 8-bit single-cycle output: command 14h, then the length minus one, low byte first.
  void play8(uint32_t bytes) {
    dsp(0x14);
    dsp(static_cast<uint8_t>(bytes - 1));
    dsp(static_cast<uint8_t>((bytes - 1) >> 8));
  }
  // Byte i is (i*7+3) mod 256, so order and position can be checked byte by byte.
  void fillPattern(uint32_t linear, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
      m->memory.write8(linear + i, static_cast<uint8_t>(i * 7 + 3));
  }
  // Halts until n interrupts have been recorded; the assertion gives up after 100000 halts.
  void waitIrqs(size_t n) {
    for (int i = 0; irqTimes.size() < n; ++i) {
      ASSERT_LT(i, 100000) << "no interrupt came";
      m->cpu.hlt();
    }
  }

  std::unique_ptr<Machine> m;
  RecordingSink sink;
  std::vector<uint64_t> irqTimes;
  // When false, the handler skips the read of base+0Eh, so the card's line stays raised.
  bool acknowledge = true;
};

TEST_F(SoundBlasterTest, ResetAnswersAndVersionFollows) {
  struct Case {
    uint8_t major, minor;
    uint16_t base;
  };
  for (Case c : {Case{2, 1, 0x220}, Case{3, 2, 0x240}, Case{4, 5, 0x210}}) {
    build(withCard(c.major, c.minor, c.base));
    // A reset pulse: writing 1 and then 0 to base+6.
    m->cpu.out(c.base + 6, 1);
    m->cpu.in(c.base + 6);
    m->cpu.out(c.base + 6, 0);
    EXPECT_FALSE(m->cpu.in(c.base + 0x0E) & 0x80) << "the answer takes a moment";
    EXPECT_TRUE(m->cpu.in(c.base + 0x0C) & 0x80) << "busy while resetting";
    EXPECT_EQ(readDsp(), 0xAA);
    EXPECT_FALSE(m->cpu.in(c.base + 0x0E) & 0x80);
    dsp(0xE1);
    EXPECT_EQ(readDsp(), c.major);
    EXPECT_EQ(readDsp(), c.minor);
    // The mixer chip answers only on a Pro or later.
    m->cpu.out(c.base + 4, 0x0E);
    m->cpu.out(c.base + 5, 0x22);
    // Mixer register 0Eh keeps the written value only on major 3 or above; earlier cards read FFh.
    EXPECT_EQ(m->cpu.in(c.base + 5), c.major >= 3 ? 0x22 : 0xFF);
  }
  MachineConfig none;
  none.soundBlaster.present = false;
  build(none);
  // With no card, both status ports read FFh, so readDsp returns FFh rather than -1.
  m->cpu.out(0x226, 1);
  m->cpu.out(0x226, 0);
  EXPECT_EQ(readDsp(), 0xFF) << "nothing answers where there is no card";
}

TEST_F(SoundBlasterTest, BusyBrieflyAfterEachByte) {
  EXPECT_FALSE(m->cpu.in(0x22C) & 0x80);
  // D1h turns the speaker on and D3h turns it off.
  m->cpu.out(0x22C, 0xD1);
  EXPECT_TRUE(m->cpu.in(0x22C) & 0x80);
  int polls = 0;
  while (m->cpu.in(0x22C) & 0x80) ++polls;
  EXPECT_LE(polls, 12);
  EXPECT_TRUE(m->soundBlaster.speakerOn());
  dsp(0xD3);
  EXPECT_FALSE(m->soundBlaster.speakerOn());
}

TEST_F(SoundBlasterTest, CommandF2RaisesTheInterruptOncePerAcknowledge) {
  dsp(0xF2);
  waitIrqs(1);
  dsp(0xF2);
  waitIrqs(2);
  // Without the acknowledge the line stays up, and the next request makes no new edge.
  acknowledge = false;
  dsp(0xF2);
  waitIrqs(3);
  dsp(0xF2);
  // Idle polls give any pending interrupt a chance to arrive.
  for (int i = 0; i < 200; ++i) m->cpu.idlePoll();
  EXPECT_EQ(irqTimes.size(), 3u);
  EXPECT_EQ(m->soundBlaster.interruptsRaised(), 4u);
}

TEST_F(SoundBlasterTest, BlockPlaysItsLengthAtTheTimeConstantRateThenInterrupts) {
  fillPattern(0x30000, 1000);
  dsp(0x40);
  // The time constant gives 256 - 193 = 63 us per byte, or 1e6/63 ≈ 15873 Hz, so 1000 bytes take
  // 63 ms.
  dsp(193);  // 63 us a byte
  dma(0x30000, 1000);
  play8(1000);
  uint64_t start = m->clock.now_ns();
  waitIrqs(1);
  EXPECT_EQ(irqTimes[0] - start, 1000u * 63'000u);
  ASSERT_EQ(sink.played.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sink.played[i].byte, uint8_t(i * 7 + 3)) << i;
  EXPECT_NEAR(sink.formats.back().frameRate_hz(), 15873.0, 0.1);
  EXPECT_FALSE(sink.formats.back().stereo);
  EXPECT_EQ(sink.formats.size(), 1u) << "a whole block is one chunk";
  EXPECT_TRUE(m->dma.masked()) << "terminal count masks the channel";

  // High-speed output takes its length from command 48h; stereo halves the frame rate.
  mixer(0x0E, 0x02);
  dsp(0x40);
  // 256 - 224 = 32 us per byte, or 31250 bytes/s; stereo halves that to 15625 frames/s.
  dsp(224);
  dsp(0x48);
  // The block length is 99 + 1 = 100 bytes; command 91h below starts output with that length.
  dsp(99);
  dsp(0);
  dma(0x30000, 100);
  dsp(0x91);
  start = m->clock.now_ns();
  waitIrqs(2);
  EXPECT_EQ(irqTimes[1] - start, 100u * 32'000u);
  EXPECT_EQ(sink.played.size(), 1100u);
  EXPECT_NEAR(sink.formats.back().frameRate_hz(), 15625.0, 0.01);
  EXPECT_TRUE(sink.formats.back().stereo);
}

TEST_F(SoundBlasterTest, StereoSidesRunOnAcrossOddBlocksOnAProButRestartOnA4xx) {
  // Time constant 200 gives 56 us per byte. The first block of 3 bytes ends on left, and the next
  // block continues on right (major 3) or starts again on left (major 4).
  for (uint8_t major : std::initializer_list<uint8_t>{3, 4}) {
    build(withCard(major, major == 3 ? 2 : 5));
    sink.played.clear();
    irqTimes.clear();
    fillPattern(0x20000, 16);
    mixer(0x0E, 0x02);
    dsp(0x40);
    dsp(200);
    dma(0x20000, 3);
    play8(3);
    waitIrqs(1);
    dma(0x20010, 4);
    play8(4);
    waitIrqs(2);
    std::vector<bool> sides;
    for (auto& p : sink.played) sides.push_back(p.left);
    if (major == 3)
      EXPECT_EQ(sides, (std::vector<bool>{true, false, true, false, true, false, true}));
    else
      EXPECT_EQ(sides, (std::vector<bool>{true, false, true, true, false, true, false}));
  }
}

TEST_F(SoundBlasterTest, PauseHoldsTheBlockAndContinueFinishesIt) {
  fillPattern(0x40000, 2000);
  dsp(0x40);
  // The time constant gives 100 us per byte, so after 50 ms about 500 bytes have played and about
  // 1500 remain.
  dsp(156);  // 100 us a byte
  dma(0x40000, 2000);
  play8(2000);
  uint64_t start = m->clock.now_ns();
  m->clock.advanceTo(start + 50'000'000);
  dsp(0xD0);
  uint64_t pausedAt = m->clock.now_ns();
  // D0h has paused the block; the second passing below must leave blockRemaining unchanged until
  // D4h continues it.
  uint32_t leftAtPause = m->soundBlaster.blockRemaining();
  EXPECT_NEAR(double(leftAtPause), 1500.0, 2.0);
  EXPECT_EQ(sink.played.size(), 2000u - leftAtPause) << "bytes up to the pause reach the sink";
  m->clock.advanceTo(pausedAt + 1'000'000'000);
  m->soundBlaster.catchUp();
  EXPECT_EQ(m->soundBlaster.blockRemaining(), leftAtPause);
  EXPECT_TRUE(irqTimes.empty());
  dsp(0xD4);
  uint64_t resumed = m->clock.now_ns();
  waitIrqs(1);
  EXPECT_EQ(irqTimes[0] - resumed, leftAtPause * 100'000ull);
  ASSERT_EQ(sink.played.size(), 2000u);
  for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(sink.played[i].byte, uint8_t(i * 7 + 3)) << i;
}

TEST_F(SoundBlasterTest, ResetStopsABlockWithoutAnInterrupt) {
  dsp(0x40);
  dsp(156);
  dma(0x40000, 2000);
  play8(2000);
  // Only 10 ms, about 100 of the 2000 bytes, pass before the reset.
  m->clock.advanceTo(m->clock.now_ns() + 10'000'000);
  m->cpu.out(0x226, 1);
  m->cpu.out(0x226, 0);
  EXPECT_EQ(readDsp(), 0xAA);
  EXPECT_FALSE(m->soundBlaster.playing());
  m->clock.advanceTo(m->clock.now_ns() + 1'000'000'000);
  EXPECT_TRUE(irqTimes.empty());
}

TEST_F(SoundBlasterTest, DspWaitsForAnExhaustedDmaChannel) {
  fillPattern(0x50000, 32);
  dsp(0x40);
  dsp(206);  // 50 us a byte
  dma(0x50000, 10);
  // The DSP block is 20 bytes but the DMA count covers only 10. After 10 bytes the channel reaches
  // terminal count and masks itself, and the DSP stalls without an interrupt.
  play8(20);
  m->clock.advanceTo(m->clock.now_ns() + 100'000'000);
  m->soundBlaster.catchUp();
  EXPECT_EQ(sink.played.size(), 10u);
  EXPECT_TRUE(irqTimes.empty()) << "the block is not finished";
  dma(0x5000A, 10);  // unmasking lets the DSP go on
  uint64_t resumed = m->clock.now_ns();
  waitIrqs(1);
  EXPECT_EQ(irqTimes[0] - resumed, 10u * 50'000u);
  ASSERT_EQ(sink.played.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sink.played[i].byte, uint8_t(i * 7 + 3));
}

// The host's audio bridge takes the card's bytes whenever it likes; the program must see the
// same machine whether it did or not: the same DMA count, the same events, the same interrupt.
TEST_F(SoundBlasterTest, WhenTheHostTakesTheBytesChangesNothingTheProgramSees) {
  // What the program can observe, compared between the two sessions.
  struct Seen {
    std::vector<int> counts;
    uint64_t events = 0;
    std::vector<uint64_t> irqs;
    size_t bytes = 0;
  };
  // Runs the same program twice; only the hostPulls turns that call catchUp differ.
  auto session = [&](bool hostPulls) {
    build(withCard(3, 2));
    irqTimes.clear();
    sink.played.clear();
    Seen seen;
    auto hostTurn = [&] {
      if (hostPulls) m->soundBlaster.catchUp();
    };
    // Clears the flip-flop, then reads channel 1's current count from port 3, low byte first.
    auto readCount = [&] {
      m->cpu.out(0x0C, 0);
      int low = m->cpu.in(0x03);
      seen.counts.push_back(low | m->cpu.in(0x03) << 8);
    };
    fillPattern(0x50000, 100);
    dsp(0x40);
    dsp(206);  // 50 us a byte
    dma(0x50000, 100);
    play8(100);
    const uint64_t start = m->clock.now_ns();
    m->clock.advanceTo(start + 1'000'000);
    hostTurn();
    m->clock.advanceTo(start + 1'500'000);
    readCount();
    // Masking stalls the transfer until the unmask below. The 6 ms point lies past the planned end
    // of 100 x 50 us = 5 ms.
    m->cpu.out(0x0A, 5);  // the program masks the channel mid-block
    m->clock.advanceTo(start + 2'000'000);
    hostTurn();
    m->clock.advanceTo(start + 6'000'000);  // past the block's planned end
    hostTurn();
    readCount();
    m->cpu.out(0x0A, 1);
    waitIrqs(1);
    readCount();
    seen.events = m->clock.eventsRun();
    seen.irqs = irqTimes;
    seen.bytes = sink.played.size();
    return seen;
  };
  const Seen lazy = session(false), eager = session(true);
  EXPECT_EQ(eager.counts, lazy.counts);
  EXPECT_EQ(eager.events, lazy.events);
  EXPECT_EQ(eager.irqs, lazy.irqs);
  EXPECT_EQ(eager.bytes, 100u);
  EXPECT_EQ(lazy.bytes, 100u);
  // At 50 us per byte, 1.5 ms is 30 bytes, so the count falls from 99 to 69.
  EXPECT_EQ(lazy.counts.front(), 100 - 1 - 30) << "30 bytes were due after 1.5 ms";
}

TEST(DmaControllerTest, TransferWrapsWithinItsPageAndRegistersReadBack) {
  Machine m;
  // The byte at 20000h + i holds the low byte of i, so each value shows which address was read.
  for (uint32_t i = 0; i < 0x10000; ++i) m.memory.write8(0x20000 + i, static_cast<uint8_t>(i));
  m.cpu.out(0x0A, 5);
  m.cpu.out(0x0C, 0);
  m.cpu.out(0x0B, 0x49);
  // Address FFF0h on page 2, which is linear 2FFF0h.
  m.cpu.out(0x02, 0xF0);
  m.cpu.out(0x02, 0xFF);
  m.cpu.out(0x83, 0x02);
  m.cpu.out(0x03, 31);  // 32 bytes
  m.cpu.out(0x03, 0);
  EXPECT_TRUE(m.dma.masked());
  uint8_t buf[64];
  EXPECT_EQ(m.dma.pull(buf, 64), 0u) << "a masked channel gives nothing";
  m.cpu.out(0x0A, 1);
  EXPECT_EQ(m.dma.pull(buf, 20), 20u);
  m.cpu.out(0x0C, 0);
  auto readWord = [&](uint16_t port) {
    int low = m.cpu.in(port);
    return low | (m.cpu.in(port) << 8);
  };
  // FFF0h + 20 = 10004h, but only the low 16 bits change, so the address becomes 0004h within page
  // 2 and the count is 31 - 20 = 11.
  EXPECT_EQ(readWord(0x02), 0x0004) << "address wrapped to the page start";
  EXPECT_EQ(readWord(0x03), 11);
  EXPECT_EQ(m.dma.pull(buf + 20, 64), 12u) << "count + 1 bytes in all";
  // Bytes 16..31 come from 20000h onward, and their low bytes continue F0h + i.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[i], uint8_t(0xF0 + i)) << i;
  EXPECT_TRUE(m.dma.terminalCount());
  EXPECT_TRUE(m.dma.masked());
  // Writes for other channels leave channel 1 alone.
  m.cpu.out(0x0B, 0x4A);
  m.cpu.out(0x0A, 0x02);
  EXPECT_EQ(m.dma.mode(), 0x49);
  EXPECT_TRUE(m.dma.masked());
}

}  // namespace
