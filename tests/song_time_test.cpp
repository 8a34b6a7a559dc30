// The song time table: whole seconds per position and pair of rows, following speed, tempo,
// breaks and jumps.
#include "program/module/song_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "program/module/loader.h"
#include "tests/support/mod_builder.h"

namespace {

using pelzo::test::Cell;
using pelzo::test::ModSpec;

// Loads a built module on a fresh machine and builds its time table.
struct TimedSong {
  explicit TimedSong(const ModSpec& tune, uint16_t prefill = 0) : xms(machine) {
    module.songTimeTable.fill(prefill);
    std::string path = (std::filesystem::path(::testing::TempDir()) /
                        ("pelzo_song_time_" + std::to_string(::getpid()) + ".mod"))
                           .string();
    pelzo::test::writeFile(path, pelzo::test::buildMod(tune));
    xms.xmsInit();
    result = pelzo::loadModule(machine, xms, store, module, path);
    std::filesystem::remove(path);
    pelzo::buildSongTimeTable(machine.memory, module);
  }
  uint16_t total() const { return module.songTimeTable[0]; }
  // The entry the display reads for position p (1..) and row r.
  uint16_t at(int p, int row) const { return module.songTimeTable[(p - 1) * 32 + row / 2 + 1]; }

  pc::Machine machine;
  pelzo::XmsClient xms;
  pelzo::Module module;
  pelzo::SampleStore store{machine, xms, module};
  pelzo::LoadResult result{};
};

ModSpec song(int positions) {
  ModSpec tune;
  for (int p = 0; p < positions; ++p) tune.order.push_back(static_cast<uint8_t>(p));
  tune.patterns.resize(positions);
  return tune;
}

Cell fx(uint8_t effect, uint8_t param) {
  return Cell{0, 0, effect, param};
}

TEST(SongTimeTest, OnePlainPatternLastsEightSeconds) {
  TimedSong t(song(1));
  ASSERT_EQ(t.result, pelzo::LoadResult::kLoaded);
  EXPECT_EQ(t.total(), 8);  // 64 rows x 6 ticks / 50 Hz = 7.68 s
  EXPECT_EQ(t.at(1, 0), 0);
  EXPECT_EQ(t.at(1, 32), 4);  // last written at row 33's first cell: 3.99 s
  EXPECT_EQ(t.at(1, 63), 8);  // last written before cell 255: 7.59 s
}

TEST(SongTimeTest, SpeedAndTempoEffects) {
  struct Case {
    Cell first;      // in row 0, channel 1
    uint16_t total;  // seconds for one pattern
  };
  for (Case c : {Case{fx(0xF, 0x7D), 8},     // tempo 125: 50 ticks per second
                 Case{fx(0xF, 0x20), 32},    // tempo 32: 12 ticks per second, 64 * 6 / 12
                 Case{fx(0xF, 0x03), 4},     // speed 3: 3.84 s
                 Case{fx(0xF, 0x1F), 40},    // speed 31: 39.68 s
                 Case{fx(0xF, 0xFF), 4}}) {  // tempo 255: 102 ticks per second, 3.76 s
    ModSpec tune = song(1);
    tune.patterns[0].at(0, 0) = c.first;
    TimedSong t(tune);
    EXPECT_EQ(t.total(), c.total) << "F" << int(c.first.param);
  }
}

TEST(SongTimeTest, SpeedZeroStopsTheClockUntilASpeedEffectRestartsIt) {
  ModSpec tune = song(1);
  tune.patterns[0].at(0, 0) = fx(0xF, 0x00);
  tune.patterns[0].at(8, 0) = fx(0xF, 0x7D);  // a tempo alone does not restart it
  TimedSong stopped(tune);
  EXPECT_EQ(stopped.total(), 0);

  tune.patterns[0].at(32, 0) = fx(0xF, 0x03);
  TimedSong restarted(tune);
  EXPECT_EQ(restarted.total(), 2);  // 128 cells of 3 / 50 / 4 s: 1.92 s
  EXPECT_EQ(restarted.at(1, 30), 0);
}

TEST(SongTimeTest, BreakStopsThePatternAndTheNextPositionStartsAtItsBinaryRow) {
  ModSpec tune = song(2);
  tune.patterns[0].at(0, 0) = fx(0xD, 0x10);
  tune.patterns[0].at(0, 1) = fx(0xF, 0x1F);  // after the break, in its row: still acts
  TimedSong t(tune, 0xBEEF);
  // Position 1 adds nothing; position 2 plays rows 16..63 at speed 31: 192 cells x 0.155 s.
  EXPECT_EQ(t.total(), 30);  // 29.76 s; from row 10 it would be 33
  EXPECT_EQ(t.at(2, 0), 0) << "the pre-filled entries of the skipped rows";
  EXPECT_EQ(t.at(2, 14), 0);
  EXPECT_EQ(t.at(1, 63), 0);
}

TEST(SongTimeTest, BreakInTheLastChannelOfRow31CountsThreeQuartersOfThatRow) {
  ModSpec tune = song(1);
  tune.patterns[0].at(30, 0) = fx(0xF, 0x20);  // 12 ticks per second
  tune.patterns[0].at(31, 0) = fx(0xF, 0x1F);  // speed 31: a quarter row is 0.65 s
  tune.patterns[0].at(31, 3) = fx(0xD, 0x00);
  TimedSong t(tune);
  // 120 cells x 0.03 + 4 x 0.125 + 3 x 0.646 = 6.04 s; the whole row would make it 6.68.
  EXPECT_EQ(t.total(), 6);
}

TEST(SongTimeTest, BreakBeyondTheLastRowMakesTheNextPositionAddNothing) {
  ModSpec tune = song(3);
  tune.patterns[0].at(32, 0) = fx(0xD, 0x40);
  TimedSong t(tune, 0xBEEF);
  EXPECT_EQ(t.total(), 12);  // 3.84 s, nothing, then 7.68 s
  EXPECT_EQ(t.at(2, 0), 4) << "the entries of position 2 hold the pre-filled value";
  EXPECT_EQ(t.at(2, 62), 4);
  EXPECT_EQ(t.at(3, 63), 11);
}

TEST(SongTimeTest, ForwardJumpSkipsPositionsAndLeavesTheirEntries) {
  ModSpec tune = song(4);
  tune.patterns[0].at(0, 0) = fx(0xB, 0x02);  // to position 3 (counted from 0: 2)
  TimedSong t(tune, 0xBEEF);
  EXPECT_EQ(t.total(), 15);  // positions 3 and 4: 15.36 s
  for (int row = 2; row < 64; row += 2) EXPECT_EQ(t.at(2, row), 0xBEEF) << row;
  EXPECT_EQ(t.at(3, 0), 0);
  EXPECT_EQ(t.at(4, 0), 8);
}

TEST(SongTimeTest, BackwardJumpEndsTheSongAfterItsLastPosition) {
  ModSpec tune = song(2);
  tune.patterns[1].at(63, 3) = fx(0xB, 0x00);
  TimedSong t(tune);
  EXPECT_EQ(t.total(), 15);  // 7.68 + 255 cells x 0.03 = 15.33
}

TEST(SongTimeTest, JumpBeyondTheSongEndsTheComputation) {
  for (uint8_t target : std::initializer_list<uint8_t>{0x05, 0x7F, 0xFF}) {
    ModSpec tune = song(3);
    tune.patterns[1].at(16, 0) = fx(0xB, target);
    TimedSong t(tune, 0xBEEF);
    EXPECT_EQ(t.total(), 10) << int(target);  // 7.68 + 64 cells x 0.03 = 9.6
    EXPECT_EQ(t.at(3, 10), 0xBEEF) << int(target);
    EXPECT_EQ(t.module.songTimeTable[4160], 0xBEEF) << int(target);
  }
}

TEST(SongTimeTest, ASongOfLengthZeroStillTimesItsFirstPosition) {
  ModSpec tune = song(2);
  tune.songLength = 0;
  TimedSong t(tune, 0xBEEF);
  EXPECT_EQ(t.total(), 8);
  EXPECT_EQ(t.at(2, 2), 0xBEEF);
}

TEST(SongTimeTest, AllPositionsOfALongSong) {
  ModSpec tune = song(1);
  tune.order = std::vector<uint8_t>(128, 0);
  TimedSong t(tune);
  EXPECT_EQ(t.total(), 983);     // 128 x 7.68 = 983.04
  EXPECT_EQ(t.at(128, 0), 976);  // 127 x 7.68 = 975.36, last written 5 cells later
  EXPECT_EQ(t.module.songTimeTable[4097], 983) << "the entry after the last position";
  EXPECT_EQ(t.module.songTimeTable[4098], 0);
}

}  // namespace
