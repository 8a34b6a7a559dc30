// Output buffer placement, the card's time constant, and the driver's timing values.
#include "program/sound/output.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/machine/key_script.h"
#include "program/session/program.h"
#include "tests/support/bounded_run.h"
#include "tests/support/mod_builder.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelzo;

// The program's playback objects on a fresh machine, without a module.
struct OutputRig {
  // Members are built in declaration order, so each one is handed references only to members
  // declared above it. Moving one would hand over an object not yet constructed.
  explicit OutputRig(uint32_t conventionalKb = 560) : machine(config(conventionalKb)) {}
  // Static, because it is called in the initializer before machine exists.
  static pc::MachineConfig config(uint32_t kb) {
    pc::MachineConfig c;
    c.conventionalKb = kb;
    return c;
  }
  pc::Machine machine;
  PlayerOptions options;
  SbCard card;
  SbDsp dsp{machine, card, options};
  XmsClient xms{machine};
  Module module;
  SampleStore store{machine, xms, module};
  DmaBuffer dma;
  Engine engine{machine.memory, module, options, dma};
  SoundOutput output{machine, options, card, dsp, store, engine, dma};
};

// The values fit 256 − 1000000 / bytes a second, truncated. For 16000 stereo that is 32000 bytes a
// second: 256 − 31.25 gives 224, and mono gives 256 − 62.5, so 193.
TEST(OutputPlacementTest, TimeConstantsFollowFrequencyAndStereo) {
  struct Case {
    uint16_t f;
    uint8_t mono, stereo;
  };
  for (Case c : {Case{6000, 89, 172}, Case{16000, 193, 224}, Case{44000, 233, 244}}) {
    for (bool stereo : {false, true}) {
      OutputRig rig;
      rig.card.stereoOutput = stereo;
      ASSERT_EQ(rig.output.placeOutputBuffers(c.f), LoadResult::kLoaded);
      EXPECT_EQ(rig.dma.timeConstant, stereo ? c.stereo : c.mono) << c.f << " stereo " << stereo;
      EXPECT_EQ(rig.dma.activeMixer, stereo ? MixerKind::kStereo : MixerKind::kMono);
    }
  }
}

// The time constant only comes near the frequency asked for; tempo and pitch follow the rate
// the card really plays.
struct RateCase {
  uint16_t f;
  bool stereo;
  uint8_t timeConstant;
  uint16_t rate;
};
// cardRate turns the constant back into frames, rounded. For 224 stereo: 1000000 / 32 = 31250
// bytes, half of which is 15625. For 233 mono: 1000000 / 23 = 43478.
constexpr RateCase kRateCases[] = {{16000, true, 224, 15625},
                                   {16000, false, 193, 15873},
                                   {44000, true, 244, 41667},
                                   {44000, false, 233, 43478},
                                   {6000, false, 89, 5988}};

TEST(OutputPlacementTest, TheCardsTrueRateFollowsTheTimeConstant) {
  for (RateCase c : kRateCases) {
    EXPECT_EQ(timeConstantFor(c.f, c.stereo), c.timeConstant) << c.f;
    EXPECT_EQ(cardRate(c.timeConstant, c.stereo), c.rate) << c.f;
    OutputRig rig;
    rig.card.stereoOutput = c.stereo;
    ASSERT_EQ(rig.output.placeOutputBuffers(c.f), LoadResult::kLoaded);
    EXPECT_EQ(rig.dma.timeConstant, c.timeConstant) << c.f;
    EXPECT_EQ(rig.output.frameRate(), c.rate) << c.f;
  }
}

class ProgramRateTest : public test::TempDirTest {};

// The engine runs at 50 ticks a second on the card's true rate, rounded. For 15625 that is (15625
// + 25) / 50 = 313 samples a tick, and the pitch constant is divided by the same rate.
TEST_F(ProgramRateTest, TheEngineTimesItselfByTheCardsTrueRate) {
  test::placePicture(dir);
  test::ModSpec tune;
  tune.order = {0};
  test::writeFile((dir / "TUNE.MOD").string(), test::buildMod(tune));
  // The module by its DOS path: a "/" would start a switch.
  std::string modulePath = (dir / "TUNE.MOD").string();
  std::replace(modulePath.begin(), modulePath.end(), '/', '\\');
  for (RateCase c : kRateCases) {
    pc::MachineConfig config;
    config.programPath = (dir / "PELZO.EXE").string();
    config.words = {modulePath, "/H:" + std::to_string(c.f)};
    if (!c.stereo) config.words.push_back("/SB");
    pc::Machine machine(config);
    machine.dos.setOutput([](std::string_view) {});
    auto script = pc::host::parseKeyScript("3:ESC");
    pc::host::KeyScriptPlayer keys(machine, *script.events, /*autoEnter=*/true);
    Program program(machine);
    ASSERT_EQ(test::runWithin(machine, [&] { program.main(); }), 0) << c.f;
    const SequencerState& s = program.engine().state();
    EXPECT_EQ(s.outputRate, c.rate) << c.f << " stereo " << c.stereo;
    EXPECT_EQ(s.samplesPerTick, (c.rate + 25) / 50) << c.f;
    EXPECT_EQ(s.nominalSamplesPerTick, (c.rate + 25) / 50) << c.f;
    EXPECT_EQ(s.pitchConstant, (3546895u * 256 + c.rate / 2) / c.rate) << c.f;
  }
}

// A 31000-byte half takes a whole 64 KB page, meaning a segment that is a multiple of 1000h at
// offset 0. Half B takes the next page, and the DMA page is the segment's top four bits.
TEST(OutputPlacementTest, LargeHalvesGetAPageEachOnSixtyFourKilobyteBoundaries) {
  OutputRig rig;
  rig.options.dmaBufferSize = 31000;
  ASSERT_EQ(rig.output.placeOutputBuffers(16000), LoadResult::kLoaded);
  EXPECT_EQ(rig.dma.halfSize, 31000);
  EXPECT_EQ(rig.dma.halfA.offset, 0);
  EXPECT_EQ(rig.dma.halfA.segment % 0x1000, 0);
  EXPECT_EQ(rig.dma.halfB.segment, rig.dma.halfA.segment + 0x1000);
  EXPECT_EQ(rig.dma.halfA.dmaPage, rig.dma.halfA.segment >> 12);
  // The second page must end by A000h, the top of conventional memory here.
  EXPECT_LT(rig.dma.halfB.segment + 0x1000, 0xA001);
  // Each half's whole page is the output's: nothing later lands inside it.
  pc::FarPtr later = rig.machine.dos.heap().allocate(16);
  EXPECT_TRUE(later.segment >= rig.dma.halfB.segment + 0x1000 ||
              later.segment < rig.dma.halfA.segment);
  // The stride is 31000 / 4 + 100 = 7850, and the write pointer sits 100 bytes past the half.
  EXPECT_EQ(rig.dma.scopeLaneStride, 31000 / 4 + 100);
  EXPECT_EQ(rig.dma.scopeWritePointer, 31000 + 100);
  EXPECT_EQ(rig.dma.fillEnd, 31000);
  EXPECT_EQ(rig.dma.dmaLength, 31000);
}

TEST(OutputPlacementTest, FreeMemoryHighUpSharesTheLastPage) {
  // Free memory starting in the page of segment 8000h: both halves in the page of 9000h.
  OutputRig rig(/*conventionalKb=*/(0xA000 - 0x8400) / 64);
  rig.options.dmaBufferSize = 20000;
  ASSERT_EQ(rig.output.placeOutputBuffers(16000), LoadResult::kLoaded);
  EXPECT_EQ(rig.dma.halfA.segment, 0x9000);
  EXPECT_EQ(rig.dma.halfA.offset, 0);
  EXPECT_EQ(rig.dma.halfB.segment, 0x9000);
  EXPECT_EQ(rig.dma.halfB.offset, 0x8000);
  EXPECT_EQ(rig.dma.halfSize, 15700);
}

TEST(OutputPlacementTest, MemoryTooHighOrTooSmallIsResultTwo) {
  // Free memory from 9100h lies inside the last page and leaves no page start free, so placement
  // fails.
  OutputRig high(/*conventionalKb=*/(0xA000 - 0x9100) / 64);
  EXPECT_EQ(high.output.placeOutputBuffers(16000), LoadResult::kNoMemory);
  OutputRig none(/*conventionalKb=*/16);
  none.machine.dos.heap().allocate(16 * 1024);
  EXPECT_EQ(none.output.placeOutputBuffers(16000), LoadResult::kNoMemory) << "an exhausted heap";
}

// IRQ 7 arrives through vector 0Fh. Ending through DOS before the normal stop must still put the
// old vector back.
TEST(OutputPlacementTest, EndingAfterStartPutsBackTheCardsVector) {
  OutputRig rig;
  rig.options.dmaBufferSize = 31000;
  const pc::FarPtr before = rig.machine.cpu.vector(0x0F);
  pc::FarPtr during{};
  int code = rig.machine.run([&] {
    rig.dsp.detectCard();
    ASSERT_EQ(rig.output.placeOutputBuffers(16000), LoadResult::kLoaded);
    rig.output.startCard(7);
    during = rig.machine.cpu.vector(0x0F);
    rig.machine.dos.terminate(0);  // some fatal path before the normal stop
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(during, before);
  EXPECT_EQ(rig.machine.cpu.vector(0x0F), before);
}

// Display = frequency × 3 / 8000 rounded, so 20000 gives 7.5, which becomes 8. History is 60 ×
// display. The divisor is 1193182 × 60 / rate rounded, so 15625 gives 4582.
TEST(DriverTimingTest, IntervalsDivisorAndMasks) {
  // The display's intervals follow the frequency asked for; the timer follows the card's
  // frames, one interrupt per 60 of them.
  struct Case {
    uint16_t f, rate;
    uint16_t display, history, divisor;
  };
  for (Case c : {Case{6000, 5988, 2, 120, 11956}, Case{16000, 15625, 6, 360, 4582},
                 Case{44000, 41667, 17, 1020, 1718}, Case{44000, 43478, 17, 1020, 1647},
                 Case{20000, 20000, 8, 480, 3580} /* 7.5 rounds up */}) {
    DriverTiming t = computeTiming(c.f, c.rate, 7, 0xFF);
    EXPECT_EQ(t.displayInterval, c.display) << c.f;
    EXPECT_EQ(t.historyInterval, c.history) << c.f;
    EXPECT_EQ(t.timerDivisor, c.divisor) << c.f;
  }
  struct Mask {
    uint16_t irq;
    uint8_t master;
  };
  // The master mask is FCh, leaving the timer and keyboard open, with the card's line also
  // cleared. For IRQ 5 that is FCh & ~20h = DCh.
  for (Mask m : {Mask{2, 0xF8}, Mask{3, 0xF4}, Mask{5, 0xDC}, Mask{7, 0x7C}})
    EXPECT_EQ(computeTiming(16000, 15873, m.irq, 0xFF).playIrqMask, m.master) << m.irq;
  DriverTiming ten = computeTiming(16000, 15873, 10, 0xFF);
  EXPECT_EQ(ten.playIrqMask, 0xF8) << "timer, keyboard and the cascade";
  EXPECT_EQ(ten.playSlaveMask, 0xFB) << "line 10 is the slave's line 2";
}

}  // namespace
