#include <gtest/gtest.h>

#include <vector>

#include "program/engine/period_table.h"
#include "tests/support/engine_fixture.h"

namespace pelzo {
namespace {

using test::Cell;
using test::EngineRig;
using test::ModSpec;
using test::Pattern;
using test::patternWith;
using test::PlacedCell;
using test::sampleOf;

// 16000 frames a second: the step for period p is 56750 * 256 div p.
constexpr uint32_t kPitch16000 = 56750;
uint32_t stepAt(int period) {
  return kPitch16000 * 256 / period;
}

// Instrument 1: volume 48, finetune 0. Instrument 2: volume 20. Instrument 3: finetune -1.
// Instrument 4: finetune -7. Instrument 5: looping, 100 bytes with a loop over bytes 40..80.
ModSpec songOf(std::vector<Pattern> patterns, std::vector<uint8_t> order = {0}) {
  ModSpec tune;
  tune.instruments = {sampleOf(std::vector<int8_t>(2000, 40), 48),
                      sampleOf(std::vector<int8_t>(2000, 40), 20),
                      sampleOf(std::vector<int8_t>(2000, 40), 64, 15),
                      sampleOf(std::vector<int8_t>(2000, 40), 64, 9),
                      sampleOf(std::vector<int8_t>(100, 40), 64, 0, 20, 20)};
  tune.patterns = std::move(patterns);
  tune.order = std::move(order);
  return tune;
}

// A song whose channel 1 plays `cells` on rows 0, 1, 2, ...
ModSpec channelOne(const std::vector<Cell>& cells) {
  Pattern p;
  for (size_t r = 0; r < cells.size(); ++r) p.at(static_cast<int>(r), 0) = cells[r];
  return songOf({p});
}

struct Player {
  explicit Player(const ModSpec& tune, uint16_t frequency = 16000) : rig(tune, frequency) {}
  ChannelState& ch(int k = 0) { return rig.engine->channel(k); }
  SequencerState& state() { return rig.engine->state(); }
  void row() { rig.playRows(1); }
  void tick() { rig.engine->sequencerTick(); }
  const Instrument& instrument(int n) const { return rig.module.instruments[n]; }
  EngineRig rig;
};

TEST(SequencerNotes, NoteWithInstrumentStartsTheSample) {
  Player p(channelOne({{428, 1, 0, 0}}));
  p.row();
  const ChannelState& c = p.ch();
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volume, 48);
  EXPECT_EQ(c.defaultVolume, 48);
  EXPECT_EQ(c.vuLevel, 48);
  EXPECT_EQ(c.period, 428);
  EXPECT_EQ(c.portaPeriod, 428);
  EXPECT_EQ(c.step, stepAt(428));
  EXPECT_EQ(c.sampleBlock, p.instrument(1).dataSegment);
  EXPECT_EQ(c.sampleStart, p.instrument(1).dataStart);
  EXPECT_EQ(c.position, p.instrument(1).dataStart);
  EXPECT_EQ(c.endOffset, p.instrument(1).dataEnd);
  EXPECT_EQ(c.loopStart, 0);
  EXPECT_EQ(c.loopEnd, p.instrument(1).dataEnd);
}

TEST(SequencerNotes, NoteWithoutInstrument) {
  // Channel 2 never had an instrument: nothing plays. Channel 1 restarts instrument 1 and
  // keeps the volume it had.
  Player p(songOf({patternWith(
      {{0, 0, Cell{428, 1, 0xC, 0x10}}, {1, 0, Cell{300, 0, 0, 0}}, {1, 1, Cell{300, 0, 0, 0}}})}));
  p.row();
  p.ch(0).position = 1500;
  p.row();
  EXPECT_EQ(p.ch(0).position, p.instrument(1).dataStart);
  EXPECT_EQ(p.ch(0).volume, 16);
  EXPECT_EQ(p.ch(0).period, 300);
  EXPECT_EQ(p.ch(1).sampleBlock, 0);
  EXPECT_EQ(p.ch(1).instrument, 0);
  EXPECT_EQ(p.ch(1).period, 300);
}

TEST(SequencerNotes, InstrumentWithoutNoteSetsOnlyTheVolume) {
  Player p(channelOne({{428, 1, 0xC, 0x10}, {0, 2, 0, 0}}));
  p.row();
  p.ch().position = 1500;
  p.row();
  EXPECT_EQ(p.ch().instrument, 2);
  EXPECT_EQ(p.ch().volume, 20);
  EXPECT_EQ(p.ch().defaultVolume, 20);
  EXPECT_EQ(p.ch().position, 1500u);
  EXPECT_EQ(p.ch().sampleBlock, p.instrument(1).dataSegment);
  EXPECT_EQ(p.ch().vuLevel, 48);
}

TEST(SequencerNotes, DamagedInstrumentNumberAbove31ChangesNothing) {
  Player p(channelOne({{428, 1, 0xC, 0x10}, {}}));
  // Row 1, channel 1 without a note: b0 = 20h, b2 = 10h gives instrument 1 + 32 = 33.
  const pc::FarPtr cell = p.rig.module.patterns[0].plus(16);
  p.rig.machine->memory.write8(cell, 0x20);
  p.rig.machine->memory.write8(cell.plus(2), 0x10);
  p.row();
  p.row();
  EXPECT_EQ(p.ch().instrument, 1);
  EXPECT_EQ(p.ch().volume, 16);
}

TEST(SequencerNotes, FinetuneRetunesByTheNoteOfRowZero) {
  struct Case {
    uint16_t written;
    uint8_t instrument;
    uint16_t period;
  };
  const Case cases[] = {{428, 3, 431},  // finetune -1
                        {430, 3, 431},  // between notes: the next lower note of row 0 decides
                        {428, 4, 450},  // finetune -7
                        {428, 1, 428},
                        {100, 3, 100}};  // below row 0: unchanged
  for (const Case& k : cases) {
    Player p(channelOne({{k.written, k.instrument, 0, 0}}));
    p.row();
    EXPECT_EQ(p.ch().period, k.period) << k.written << "/" << int(k.instrument);
    EXPECT_EQ(p.ch().portaPeriod, k.period);
    EXPECT_EQ(p.ch().step, stepAt(k.period));
  }
}

// Steps after the decoding tick and the ticks that follow it.
struct TickCase {
  const char* name;
  std::vector<Cell> rows;
  uint32_t stepAfterRow;
  std::vector<uint32_t> stepsPerTick;
};

void runTickCases(const std::vector<TickCase>& cases) {
  for (const TickCase& k : cases) {
    Player p(channelOne(k.rows));
    p.rig.playRows(static_cast<int>(k.rows.size()));
    EXPECT_EQ(p.ch().step, k.stepAfterRow) << k.name;
    for (size_t t = 0; t < k.stepsPerTick.size(); ++t) {
      p.tick();
      EXPECT_EQ(p.ch().step, k.stepsPerTick[t]) << k.name << " tick " << t + 1;
    }
  }
}

TEST(SequencerEffects, Arpeggio) {
  runTickCases({
      {"base, +3, +7",
       {{428, 1, 0, 0x37}},
       stepAt(428),
       {stepAt(428), stepAt(360), stepAt(285), stepAt(428), stepAt(360)}},
      // Below the 32nd note: the base is played once, then nothing moves.
      {"low note", {{130, 1, 0, 0x37}}, stepAt(130), {stepAt(127), stepAt(127), stepAt(127)}},
      // No note of the row at or below the period: no arpeggio on this row.
      {"no note found", {{100, 1, 0, 0x37}}, stepAt(100), {stepAt(100), stepAt(100)}},
      // i + n past note 35 reads on into the next row (finetune +1, its third note)...
      {"next row", {{143, 1, 0, 0x70}}, stepAt(143), {stepAt(143), stepAt(757), stepAt(143)}},
      // ...and past the table's end the last entry is used.
      {"past the table", {{144, 3, 0, 0xF0}}, stepAt(144), {stepAt(144), stepAt(114), stepAt(144)}},
  });
}

TEST(SequencerEffects, DecodingTickOfAnArpeggioSnapsThePeriod) {
  Player p(channelOne({{430, 1, 0, 0x37}}));
  p.row();
  EXPECT_EQ(p.ch().period, 428);
  EXPECT_EQ(p.ch().step, stepAt(430));
  EXPECT_EQ(p.ch().effectCounter, 0);
}

TEST(SequencerEffects, Portamentos) {
  struct Case {
    uint16_t note;
    uint8_t effect;
    uint8_t param;
    uint16_t afterOne;
    uint16_t afterTwo;
  };
  const Case cases[] = {
      {428, 1, 0x10, 412, 396}, {150, 1, 0x30, 113, 113},
      {20, 1, 0x30, 113, 113},  // clamped, not wrapped around in 16 bits
      {428, 2, 0x10, 444, 460}, {800, 2, 0x50, 856, 856},
      {900, 2, 0x01, 856, 856},  // a note above the limit comes down to it
  };
  for (const Case& k : cases) {
    Player p(channelOne({{k.note, 1, k.effect, k.param}}));
    p.row();
    p.tick();
    EXPECT_EQ(p.ch().period, k.afterOne) << k.note << " " << int(k.effect);
    EXPECT_EQ(p.ch().portaPeriod, k.afterOne);
    EXPECT_EQ(p.ch().step, stepAt(k.afterOne));
    p.tick();
    EXPECT_EQ(p.ch().period, k.afterTwo) << k.note << " " << int(k.effect);
  }
}

TEST(SequencerEffects, PortamentoOnAChannelWithoutAPeriodLeavesTheStep) {
  // 200 on a channel that has had no note: the period stays 0, and a period of 0 sets no step.
  Player p(channelOne({{0, 0, 2, 0x00}}));
  p.row();
  p.tick();
  EXPECT_EQ(p.ch().period, 0);
  EXPECT_EQ(p.ch().step, 0);
}

TEST(SequencerEffects, TonePortamentoWithAndWithoutInstrument) {
  for (uint8_t instrument : std::initializer_list<uint8_t>{0, 1}) {
    Player p(channelOne({{428, 1, 0xC, 0x10}, {214, instrument, 3, 0x20}, {0, 0, 3, 0}}));
    p.row();
    p.ch().position = 777;
    p.row();
    EXPECT_EQ(p.ch().period, 214);
    EXPECT_EQ(p.ch().portaPeriod, 428);
    EXPECT_EQ(p.ch().step, stepAt(428));
    EXPECT_EQ(p.ch().position, 777u) << "the sample is not restarted";
    EXPECT_EQ(p.ch().portaSpeed, 0x20);
    EXPECT_EQ(p.ch().volume, instrument ? 48 : 16);
    for (uint16_t expected : std::initializer_list<uint16_t>{396, 364, 332, 300, 268}) {
      p.tick();
      EXPECT_EQ(p.ch().portaPeriod, expected);
      EXPECT_EQ(p.ch().step, stepAt(expected));
      EXPECT_EQ(p.ch().effectParam, 0);
    }
    p.row();  // 3 with no parameter goes on at the last speed
    p.tick();
    EXPECT_EQ(p.ch().portaPeriod, 236);
    p.tick();
    EXPECT_EQ(p.ch().portaPeriod, 214);
    p.ch().step = 1;
    p.tick();
    EXPECT_EQ(p.ch().step, 1) << "arrived: the step is left alone";
  }
}

TEST(SequencerEffects, TonePortamentoStopsAtItsTargetEitherWay) {
  struct Case {
    uint16_t from, to;
    std::vector<uint16_t> periods;  // on the row's five ticks: the last one stops at the target
  };
  const Case cases[] = {{428, 214, {380, 332, 284, 236, 214}},
                        {214, 428, {262, 310, 358, 406, 428}}};
  for (const Case& k : cases) {
    Player p(channelOne({{k.from, 1, 0, 0}, {k.to, 0, 3, 0x30}}));
    p.rig.playRows(2);
    for (uint16_t expected : k.periods) {
      p.tick();
      EXPECT_EQ(p.ch().portaPeriod, expected) << k.from << " to " << k.to;
      EXPECT_EQ(p.ch().step, stepAt(expected)) << k.from << " to " << k.to;
    }
  }
}

TEST(SequencerEffects, TonePortamentoSnapsItsTarget) {
  struct Case {
    uint16_t target;
    uint8_t fineInstrument;  // sets the channel's finetune first
    uint16_t snapped;
  };
  const Case cases[] = {{430, 1, 428}, {50, 1, 120}, {450, 4, 477}, {901, 4, 900}};
  for (const Case& k : cases) {
    Player p(channelOne({{428, k.fineInstrument, 0, 0}, {k.target, 0, 3, 0x08}}));
    p.rig.playRows(2);
    EXPECT_EQ(p.ch().period, k.snapped) << k.target;
  }
}

TEST(SequencerEffects, Vibrato) {
  runTickCases({
      {"rising half",
       {{428, 1, 4, 0x48}},
       stepAt(428),
       {stepAt(428), stepAt(434), stepAt(439), stepAt(442), stepAt(443)}},
      // An empty cell after a vibrato row returns to the unbent pitch.
      {"restored", {{428, 1, 4, 0x48}, {}}, stepAt(428), {}},
      // After any other effect an empty cell leaves the pitch where it was.
      {"not restored", {{428, 1, 0, 0x37}, {}}, stepAt(360), {}},
  });
  Player p(channelOne({{428, 1, 4, 0x4F}, {0, 0, 4, 0}}));
  p.ch().vibratoPhase = 192;  // a note does not reset the wave
  p.row();
  p.tick();
  EXPECT_EQ(p.ch().step, stepAt(428 - 29));
  EXPECT_EQ(p.ch().vibratoPhase, 192 + 16);
  EXPECT_EQ(p.ch().period, 428);
  p.rig.playRows(1);  // 400 with no parameter keeps speed and depth
  EXPECT_EQ(p.ch().vibratoCommand, 0x4F);
  EXPECT_EQ(p.ch().vibratoPhase, 192 + 5 * 16 - 256);
}

TEST(SequencerEffects, VibratoBelowPeriodOneKeepsTheStep) {
  Player p(channelOne({{5, 1, 4, 0x4F}}));
  p.ch().vibratoPhase = 192;
  p.row();
  p.tick();
  EXPECT_EQ(p.ch().step, stepAt(5));
  EXPECT_EQ(p.ch().vibratoPhase, 192);
}

TEST(SequencerEffects, VolumeSlides) {
  struct Case {
    uint8_t instrument;
    uint8_t param;
    std::vector<uint8_t> volumes;
    std::vector<uint8_t> levels;
  };
  const Case cases[] = {
      {1, 0x0F, {33, 18, 3, 0, 0}, {48, 48, 48, 48, 48}},
      {1, 0x1F, {33, 18, 3, 0, 0}, {48, 48, 48, 48, 48}},  // the low nibble wins
      {2, 0x20, {22, 24, 26, 28, 30}, {22, 24, 26, 28, 30}},
      {1, 0x70, {55, 62, 64, 64, 64}, {55, 62, 62, 62, 62}},
  };
  for (const Case& k : cases) {
    Player p(channelOne({{428, k.instrument, 0xA, k.param}}));
    p.row();
    for (size_t t = 0; t < k.volumes.size(); ++t) {
      p.tick();
      EXPECT_EQ(p.ch().volume, k.volumes[t]) << int(k.param) << " tick " << t + 1;
      EXPECT_EQ(p.ch().vuLevel, k.levels[t]) << int(k.param) << " tick " << t + 1;
    }
  }
}

TEST(SequencerEffects, PortamentoWithVolumeSlideSlidesOncePerRow) {
  Player p(channelOne({{428, 1, 0, 0}, {214, 0, 3, 0x08}, {0, 0, 5, 0x04}, {0, 0, 6, 0x20}}));
  p.rig.playRows(3);
  const uint8_t volumes[] = {44, 44, 44, 44, 44};
  uint16_t porta = 428 - 5 * 8;  // where row 1's portamento left it
  for (uint8_t v : volumes) {
    p.tick();
    porta -= 8;
    EXPECT_EQ(p.ch().volume, v);
    EXPECT_EQ(p.ch().portaPeriod, porta);
  }
  EXPECT_EQ(p.ch().vuLevel, 44);
  // 6xy slides on every tick, beside the vibrato.
  p.row();
  p.tick();
  p.tick();
  EXPECT_EQ(p.ch().volume, 48);
}

TEST(SequencerEffects, Retrigger) {
  for (uint8_t y : std::initializer_list<uint8_t>{0, 1, 3}) {
    Player p(channelOne({{428, 1, 0xE, static_cast<uint8_t>(0x90 | y)}}));
    p.row();
    for (int t = 1; t <= 5; ++t) {
      p.ch().position = 1500;
      p.tick();
      const bool restarts = y <= 1 || t % y == 0;
      EXPECT_EQ(p.ch().position, restarts ? p.instrument(1).dataStart : 1500u)
          << "E9" << int(y) << " tick " << t;
    }
  }
}

TEST(SequencerEffects, RetriggerOfAStoppedSampleStaysSilent) {
  Player p(channelOne({{428, 1, 0xE, 0x90}}));
  p.row();
  p.ch().sampleBlock = 0;
  p.tick();
  EXPECT_EQ(p.ch().sampleBlock, 0);
  EXPECT_EQ(p.ch().position, p.instrument(1).dataStart);
}

TEST(SequencerEffects, SetAndFineVolume) {
  struct Case {
    uint8_t effect;
    uint8_t param;
    uint8_t volume;
    uint8_t level;
  };
  // Instrument 2: volume 20, level 20.
  const Case cases[] = {{0xC, 0x30, 48, 48}, {0xC, 0x50, 64, 64}, {0xC, 0x05, 5, 20},
                        {0xE, 0xA3, 23, 23}, {0xE, 0xAF, 35, 35}, {0xE, 0xB5, 15, 20},
                        {0xE, 0xBF, 5, 20}};
  for (const Case& k : cases) {
    Player p(channelOne({{428, 2, k.effect, k.param}}));
    p.row();
    EXPECT_EQ(p.ch().volume, k.volume) << int(k.effect) << "/" << int(k.param);
    EXPECT_EQ(p.ch().vuLevel, k.level) << int(k.effect) << "/" << int(k.param);
  }
  Player top(
      channelOne({{428, 1, 0xE, 0xA0}, {0, 0, 0xE, 0xAF}, {0, 0, 0xE, 0xBF}, {0, 0, 0xE, 0xBF}}));
  top.rig.playRows(2);
  EXPECT_EQ(top.ch().volume, 63);
  top.rig.playRows(2);
  EXPECT_EQ(top.ch().volume, 33);
  Player bottom(channelOne({{428, 2, 0xE, 0xBF}, {0, 0, 0xE, 0xBF}}));
  bottom.rig.playRows(2);
  EXPECT_EQ(bottom.ch().volume, 0);
}

TEST(SequencerEffects, SampleOffset) {
  Player p(channelOne({{428, 1, 9, 0x02}, {0, 0, 9, 0x01}}));
  p.row();
  const uint32_t start = p.instrument(1).dataStart;
  EXPECT_EQ(p.ch().position, start + 512);
  p.row();  // without a note the offset adds to where the sample is
  EXPECT_EQ(p.ch().position, start + 768);
}

TEST(SequencerEffects, SpeedAndTempo) {
  struct Case {
    uint8_t param;
    uint8_t ticksPerRow;
    uint16_t samplesPerTick;
  };
  // 16025 Hz: the load rounds 320.5 up to 321; the effect truncates.
  const Case cases[] = {{0x00, 6, 321},  {0x06, 6, 320},  {0x03, 3, 320},
                        {0x1F, 31, 320}, {0x20, 6, 1335}, {0x7D, 6, 320},
                        {0x7F, 6, 320},  {0x80, 6, 314},  {0xFF, 6, 157}};
  for (const Case& k : cases) {
    Player p(channelOne({{0, 0, 0xF, k.param}}), 16025);
    p.row();
    EXPECT_EQ(p.state().ticksPerRow, k.ticksPerRow) << int(k.param);
    EXPECT_EQ(p.state().tickCountdown, k.ticksPerRow) << int(k.param);
    EXPECT_EQ(p.state().samplesPerTick, k.samplesPerTick) << int(k.param);
    EXPECT_EQ(p.state().nominalSamplesPerTick, 321);
  }
}

// Three positions playing patterns 0, 1, 2; channel 1 of every row carries a marker note
// 113 + 64 * pattern + row, so the period shows which row was decoded last.
ModSpec markedSong(std::vector<PlacedCell> extra = {}, std::optional<uint8_t> songLength = {}) {
  std::vector<Pattern> patterns(3);
  for (int n = 0; n < 3; ++n) {
    for (int r = 0; r < 64; ++r) {
      patterns[n].at(r, 0) = Cell{static_cast<uint16_t>(113 + 64 * n + r), 1, 0, 0};
    }
  }
  for (const PlacedCell& c : extra) patterns[c.row / 64].at(c.row % 64, c.channel) = c.cell;
  ModSpec tune = songOf(patterns, {0, 1, 2});
  tune.songLength = songLength;
  return tune;
}
int markerRow(const ChannelState& c) {
  return (c.period - 113) % 64;
}
int markerPattern(const ChannelState& c) {
  return (c.period - 113) / 64;
}

TEST(SequencerSong, PlaysThroughPatternsToTheEnd) {
  Player p(markedSong());
  for (int n = 0; n < 3; ++n) {
    for (int r = 0; r < 64; ++r) {
      p.row();
      ASSERT_EQ(markerPattern(p.ch()), n);
      ASSERT_EQ(markerRow(p.ch()), r);
    }
  }
  EXPECT_EQ(p.state().songPosition, 4) << "past the song's length: ended";
  EXPECT_EQ(p.state().rowCursor, 1);
}

TEST(SequencerSong, LoopingSongStartsAgain) {
  Player p(markedSong());
  p.rig.options.loopModule = true;
  p.rig.playRows(3 * 64);
  EXPECT_EQ(p.state().songPosition, 1);
  p.row();
  EXPECT_EQ(markerPattern(p.ch()), 0);
  EXPECT_EQ(markerRow(p.ch()), 0);
}

TEST(SequencerSong, PatternBreak) {
  struct Case {
    uint8_t param;
    int nextRow;  // -1: the row lies outside the pattern
  };
  for (const Case& k : {Case{0x00, 0}, Case{0x10, 16}, Case{0x3F, 63}, Case{0x40, -1}}) {
    Player p(markedSong({{5, 1, Cell{0, 0, 0xD, k.param}}}));
    p.rig.playRows(6);
    EXPECT_EQ(p.state().songPosition, 2) << int(k.param);
    EXPECT_EQ(p.state().rowCursor, 16 * k.param + 1);
    p.row();
    if (k.nextRow >= 0) {
      EXPECT_EQ(markerPattern(p.ch()), 1) << int(k.param);
      EXPECT_EQ(markerRow(p.ch()), k.nextRow) << int(k.param);
    } else {
      // Nothing outside the pattern is read: the row is empty, then the next position starts.
      EXPECT_EQ(markerPattern(p.ch()), 0);
      EXPECT_EQ(markerRow(p.ch()), 5);
      EXPECT_EQ(p.state().songPosition, 3);
      p.row();
      EXPECT_EQ(markerPattern(p.ch()), 2);
      EXPECT_EQ(markerRow(p.ch()), 0);
    }
  }
}

TEST(SequencerSong, PositionJump) {
  struct Case {
    int row;  // row of the whole song (64 per pattern) holding the jump
    uint8_t param;
    bool loop;
    uint16_t position;  // songPosition after the row
  };
  const Case cases[] = {
      {130, 0x00, false, 1},  // B00 on the last position continues at position 1
      {3, 0x02, false, 3},   {3, 0x03, false, 4},  // at or past the length: ended
      {3, 0x03, true, 1},    {3, 0x09, true, 1},  {3, 0x80, false, 129},  // past the order list
  };
  for (const Case& k : cases) {
    Player p(markedSong({{k.row, 2, Cell{0, 0, 0xB, k.param}}}));
    p.rig.options.loopModule = k.loop;
    p.rig.playRows(k.row + 1);
    EXPECT_EQ(p.state().songPosition, k.position) << int(k.param);
    EXPECT_EQ(p.state().rowCursor, 1);
    EXPECT_EQ(p.state().jumpRowCursor, 0);
    p.row();
    if (k.position <= 3) {
      EXPECT_EQ(markerPattern(p.ch()), k.position - 1) << int(k.param);
      EXPECT_EQ(markerRow(p.ch()), 0);
    } else if (k.position > 128) {
      EXPECT_EQ(markerPattern(p.ch()), k.row / 64) << "no pattern: empty cells";
      EXPECT_EQ(markerRow(p.ch()), k.row % 64);
    }
  }
}

TEST(SequencerSong, JumpAndBreakInOneRow) {
  Player p(markedSong({{3, 1, Cell{0, 0, 0xB, 0x02}}, {3, 2, Cell{0, 0, 0xD, 0x05}}}));
  p.rig.playRows(4);
  EXPECT_EQ(p.state().songPosition, 3);
  EXPECT_EQ(p.state().rowCursor, 81);
  p.row();
  EXPECT_EQ(markerPattern(p.ch()), 2);
  EXPECT_EQ(markerRow(p.ch()), 5);
}

TEST(SequencerSong, ForcedJumpFinishesOnlyChannelOneOfTheRow) {
  Player p(markedSong({{10, 1, Cell{500, 1, 0, 0}}}));
  p.rig.playRows(10);
  // The keys' jump to position 2.
  p.rig.engine->jumpToPosition(2);
  p.row();
  EXPECT_EQ(markerRow(p.ch(0)), 10) << "channel 1 still decodes from the old pattern";
  EXPECT_EQ(p.ch(1).period, 0) << "the other channels do not";
  EXPECT_EQ(p.state().songPosition, 2);
  EXPECT_EQ(p.state().rowCursor, 1);
  p.row();
  EXPECT_EQ(markerPattern(p.ch()), 1);
  EXPECT_EQ(markerRow(p.ch()), 0);
}

TEST(SequencerSong, BackwardsToTheStartThenForwards) {
  // F, D and B on the way back are ignored; so are the tick effects. (The break sits on a
  // pattern's last row, where the loader's clearing after a break removes nothing.)
  Player p(markedSong({{64 + 10, 1, Cell{0, 0, 0xF, 0x03}},
                       {64 + 63, 2, Cell{0, 0, 0xD, 0x00}},
                       {30, 2, Cell{0, 0, 0xB, 0x02}},
                       {128 + 5, 3, Cell{428, 1, 0xA, 0x0F}}}));
  p.rig.playRows(31 + 5);  // the jump on row 30 leads to position 3: rows 0..4
  EXPECT_EQ(p.state().songPosition, 3);
  EXPECT_EQ(p.state().rowCursor, 81);
  p.rig.engine->wind(Engine::Wind::kBackwards);
  std::vector<std::pair<int, int>> expected;
  for (int r = 5; r >= 0; --r) expected.push_back({2, r});
  for (int n = 1; n >= 0; --n) {
    for (int r = 63; r >= 0; --r) expected.push_back({n, r});
  }
  for (const auto& [pattern, row] : expected) {
    p.row();
    ASSERT_EQ(markerPattern(p.ch()), pattern);
    ASSERT_EQ(markerRow(p.ch()), row);
    ASSERT_EQ(p.ch(3).volume, 48) << "no volume slide while playing backwards";
  }
  EXPECT_EQ(p.state().ticksPerRow, 6);
  EXPECT_EQ(p.state().jumpRowCursor, 0);
  EXPECT_EQ(p.state().reversePlay, 0);
  EXPECT_EQ(p.state().songPosition, 1);
  EXPECT_EQ(p.state().rowCursor, 1);
  for (int r = 0; r < 3; ++r) {
    p.row();
    EXPECT_EQ(markerPattern(p.ch()), 0);
    EXPECT_EQ(markerRow(p.ch()), r);
  }
}

}  // namespace
}  // namespace pelzo
