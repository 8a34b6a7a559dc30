/*
 * Checks the engine's period table and its timing arithmetic. It compares the 16 finetune rows of
 * 36 note periods with fixed values and with the equal-tempered formula. It checks how the output
 * rate sets samples per tick and each channel's 16.16 fixed-point step, what resetPlayback
 * restores, and how many silent frames come before the first note. Engine tests build an EngineRig
 * from a ModSpec, usually oneNoteSong, at a chosen rate, and read or alter sequencer and channel
 * fields directly through engine->state() and engine->channel().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "program/engine/period_table.h"
#include "tests/support/engine_fixture.h"

namespace pelzo {
namespace {

using test::Cell;
using test::EngineRig;
using test::ModSpec;
using test::patternWith;

// Row 0 is finetune 0: three octaves of 12 notes, each octave halving the period (856, 428, 214).
TEST(PeriodTable, RowZeroIsTheTrackerRow) {
  const std::vector<uint16_t> row0 = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                      428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                      214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  for (int n = 0; n < kPeriodNotes; ++n) EXPECT_EQ(kPeriodTable[n], row0[n]) << "note " << n;
}

// Rows 0 to 7 hold finetunes 0 to 7 and rows 8 to 15 hold -8 to -1, which is why row 8 starts
// above row 0, at 907.
TEST(PeriodTable, CheckValuesOfEveryRow) {
  struct Row {
    int row;
    uint16_t n0, n12, n24, n35;
  };
  const Row rows[] = {{0, 856, 428, 214, 113},  {1, 850, 425, 213, 113},  {2, 844, 422, 211, 112},
                      {3, 838, 419, 209, 111},  {4, 832, 416, 208, 110},  {5, 826, 413, 206, 109},
                      {6, 820, 410, 205, 109},  {7, 814, 407, 204, 108},  {8, 907, 453, 226, 120},
                      {9, 900, 450, 225, 119},  {10, 894, 447, 223, 118}, {11, 887, 444, 222, 118},
                      {12, 881, 441, 220, 117}, {13, 875, 437, 219, 116}, {14, 868, 434, 217, 115},
                      {15, 862, 431, 216, 114}};
  for (const Row& r : rows) {
    // Each row is 36 entries long, so row r starts at index 36 * r.
    const uint16_t* e = &kPeriodTable[36 * r.row];
    EXPECT_EQ(e[0], r.n0) << "row " << r.row;
    EXPECT_EQ(e[12], r.n12) << "row " << r.row;
    EXPECT_EQ(e[24], r.n24) << "row " << r.row;
    EXPECT_EQ(e[35], r.n35) << "row " << r.row;
    // Periods fall strictly along a row, so no higher note has an equal or longer period.
    for (int n = 1; n < kPeriodNotes; ++n) EXPECT_LT(e[n], e[n - 1]) << r.row << "/" << n;
  }
  // Finetune -8 is finetune 0 one note lower.
  for (int n = 0; n < 35; ++n) EXPECT_EQ(kPeriodTable[36 * 8 + n + 1], kPeriodTable[n]);
}

TEST(PeriodTable, EveryOtherRowFollowsTheEqualTemperedRule) {
  // Entry (row r, note n) is 856 * 2^(-(n + f / 8) / 12) rounded to the nearest integer, where
  // f is the row's finetune (r, or r - 16 from row 8 on). Rows 0 and 8 were rounded by hand and
  // are held whole by the two tests above; the other rows keep these few hand-made entries.
  struct HandMade {
    int row, note;
    uint16_t period;
  };
  const HandMade handMade[] = {{1, 4, 674},  {1, 22, 239}, {1, 24, 213}, {2, 23, 224}, {4, 9, 495},
                               {7, 24, 204}, {9, 6, 636},  {9, 26, 200}, {12, 34, 123}};
  for (int r = 0; r < kPeriodRows; ++r) {
    if (r == 0 || r == 8) continue;
    // Worked example for row 1, note 0: 856 * 2^(-(1/8)/12) ≈ 849.84, which rounds to 850. For row
    // 15 (finetune -1): 856 * 2^(1/96) ≈ 862.2, which rounds to 862. Both match the checked rows
    // above.
    const int finetune = r < 8 ? r : r - 16;
    for (int n = 0; n < kPeriodNotes; ++n) {
      auto expected =
          static_cast<uint16_t>(std::lround(856.0 * std::pow(2.0, -(n + finetune / 8.0) / 12.0)));
      // A hand-made entry replaces the formula's value only at its exact row and note.
      for (const HandMade& h : handMade)
        if (h.row == r && h.note == n) expected = h.period;
      EXPECT_EQ(kPeriodTable[36 * r + n], expected) << "row " << r << " note " << n;
    }
  }
}

// The song is one instrument of 2000 bytes all equal to 40, an order list of pattern 0 only, and a
// single cell at 0,0 that plays the given period with instrument 1 and no effect.
ModSpec oneNoteSong(uint16_t period = 428,
                    std::vector<int8_t> data = std::vector<int8_t>(2000, 40)) {
  ModSpec tune;
  tune.instruments.push_back(test::sampleOf(std::move(data)));
  tune.order = {0};
  tune.patterns = {patternWith({{0, 0, Cell{period, 1, 0, 0}}})};
  return tune;
}

// Worked example at 16000 Hz: 3546895 * 256 / 16000 ≈ 56750.3, which rounds to 56750. Then 56750 *
// 256 = 14528000, and dividing by 856 gives 16971 with remainder 824. Samples per tick are the
// rate over 50, rounded: 16025 gives 320.5, which becomes 321, and 6075 gives 121.5, which becomes
// 122.
TEST(EngineTiming, CardRateGivesTicksAndSteps) {
  // Steps are 16.16: (3546895 * 256 / rate, to the nearest) * 256 div period.
  struct Case {
    uint16_t rate;
    uint16_t samplesPerTick;
    uint32_t step856, step428, step214;
  };
  const Case cases[] = {{6000, 120, 45258, 90517, 181035},
                        {16000, 320, 16971, 33943, 67887},
                        {44000, 880, 6171, 12343, 24686},
                        {16025, 321, 16945, 33891, 67782},  // 320.5 rounds up
                        {6075, 122, 44700, 89400, 178800}};
  for (const Case& c : cases) {
    EngineRig rig(oneNoteSong(), c.rate);
    const SequencerState& s = rig.engine->state();
    EXPECT_EQ(s.samplesPerTick, c.samplesPerTick) << c.rate;
    EXPECT_EQ(s.nominalSamplesPerTick, c.samplesPerTick) << c.rate;
    EXPECT_EQ(s.outputRate, c.rate);
    ChannelState& ch = rig.engine->channel(0);
    // A leftover fractional position is planted so the test proves stepForPeriod clears it.
    ch.fraction = 999;
    rig.engine->stepForPeriod(ch, 856);
    EXPECT_EQ(ch.step, c.step856) << c.rate;
    EXPECT_EQ(ch.fraction, 0);
    rig.engine->stepForPeriod(ch, 428);
    EXPECT_EQ(ch.step, c.step428) << c.rate;
    rig.engine->stepForPeriod(ch, 214);
    EXPECT_EQ(ch.step, c.step214) << c.rate;
    // The step is the period clock's rate over the card's, to within 0.003 %.
    const double exact = 3546895.0 / 214 / c.rate;
    // Two truncating integer divisions keep the step within a relative 3e-5 of the exact ratio.
    EXPECT_NEAR(ch.step / 65536.0, exact, exact * 3e-5) << c.rate;
  }
}

TEST(EngineTiming, PitchConstantAndLargeSteps) {
  EngineRig rig(oneNoteSong(), 6000);
  // 3546895 * 256 / 6000 ≈ 151334.2, the same rounded quotient the step formula uses.
  EXPECT_EQ(rig.engine->state().pitchConstant, 151334u);
  ChannelState& ch = rig.engine->channel(0);
  rig.engine->stepForPeriod(ch, 113);
  // 151334 * 256 / 113 ≈ 342845, and 342845 >> 16 = 5.
  EXPECT_EQ(ch.step >> 16, 5);  // more than five sample bytes a frame
  // Even the smallest period has its own step, at four times the pitch too.
  rig.engine->stepForPeriod(ch, 2);
  // Both 151334 * 256 / 2 and 4 * 151334 * 256 = 154958016 still fit in 32 bits, so neither
  // extreme wraps.
  EXPECT_EQ(ch.step, 151334u * 256 / 2);
  rig.engine->state().pitchConstant = 4 * 151334;
  rig.engine->stepForPeriod(ch, 1);
  EXPECT_EQ(ch.step, 4u * 151334 * 256);
  // The pitch keys change the constant; the next step computation uses it.
  rig.engine->state().pitchConstant = 151334 + 100;
  rig.engine->stepForPeriod(ch, 428);
  EXPECT_EQ(ch.step, (151334u + 100u) * 256 / 428u);
}

TEST(EngineTiming, ResetGivesTheStartingState) {
  EngineRig rig(oneNoteSong());
  // Nonzero values are planted in every channel and in several sequencer fields, so the checks
  // prove resetPlayback writes each one instead of leaving it as it was.
  for (ChannelState& c : rig.engine->channels()) {
    c.instrument = 3;
    c.volume = 5;
    c.enableMask = 0;
    c.sampleBlock = 0x1234;
    c.vibratoPhase = 77;
    c.finetune = 4;
    c.period = 300;
  }
  rig.engine->state().songPosition = 9;
  rig.engine->state().jumpRowCursor = 33;
  rig.engine->state().outputShift = 1;
  rig.engine->resetPlayback();
  for (const ChannelState& c : rig.engine->channels()) {
    EXPECT_EQ(c.instrument, 0);
    EXPECT_EQ(c.volume, 64);
    EXPECT_EQ(c.enableMask, 0xFF);
    EXPECT_EQ(c.sampleBlock, 0);
    EXPECT_EQ(c.vibratoPhase, 0);
    EXPECT_EQ(c.finetune, 0);
    EXPECT_EQ(c.period, 0);
    EXPECT_EQ(c.step, 0);
  }
  const SequencerState& s = rig.engine->state();
  // Position and row cursor restart at 1, tickCountdown equals ticksPerRow, and samplesUntilTick
  // of 1 is the single frame before the first tick that the next test counts.
  EXPECT_EQ(s.songPosition, 1);
  EXPECT_EQ(s.rowCursor, 1);
  EXPECT_EQ(s.samplesUntilTick, 1);
  EXPECT_EQ(s.jumpRowCursor, 0);
  EXPECT_EQ(s.cellPointer, rig.module.patterns[0]);
  EXPECT_EQ(s.ticksPerRow, 6);
  EXPECT_EQ(s.tickCountdown, 6);
  EXPECT_EQ(s.outputShift, 0);
}

TEST(EngineTiming, SongStartsAfterOneFrameAndFiveTicks) {
  for (uint16_t f : std::initializer_list<uint16_t>{6000, 16000, 44000}) {
    EngineRig rig(oneNoteSong(), f, 30000);
    // At 6000 Hz this is 1 + 5 * 120 = 601 frames of the unsigned midpoint 128 before the note
    // sounds.
    const uint32_t silent = 1 + 5u * rig.engine->state().samplesPerTick;
    const std::vector<uint8_t> out = rig.mixMono(silent + 10);
    ASSERT_EQ(out.size(), silent + 10);
    for (uint32_t i = 0; i < silent; ++i) ASSERT_EQ(out[i], 128) << f << " frame " << i;
    // Sample value 40 at full volume comes out as 128 + 10.
    EXPECT_EQ(out[silent], 128 + 10) << f;  // 40 at volume 64
  }
}

}  // namespace
}  // namespace pelzo
