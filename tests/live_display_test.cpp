// The live display drawn by the timer interrupt: level bars, digits, split and scroll, the
// scopes and the analyzer, read back from the VGA's planes.
#include "program/display/live_display.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/engine_fixture.h"

namespace {

using namespace pelzo::test;
using pelzo::LiveDisplay;

constexpr uint8_t kPicture = 5;    // a picture colour below the overlay colours
constexpr uint8_t kOverlay = 225;  // the scope windows' background

// One instrument of 64 samples, all 20, and one pattern used by the only order entry. The analyzer
// tests refer to these rows as position 0, rows 1 and 2 in positionHistory, where row 0 stands for
// before the pattern's first row.
ModSpec analyzerTune() {
  ModSpec tune;
  tune.instruments.push_back(sampleOf(std::vector<int8_t>(64, 20)));
  // Row 0: period 428 on channel 1; row 1: 856 on channel 3; row 2: nothing.
  tune.patterns = {patternWith({{0, 0, Cell{428, 1, 0, 0}}, {1, 2, Cell{856, 1, 0, 0}}})};
  tune.order = {0};
  return tune;
}

// Answers port 60h with a byte of the test's choosing.
struct KeyPort : pc::PortDevice {
  // Returned for every read of the claimed port, so a test sets it before a tick to choose what
  // the handler reads.
  uint8_t value = 0;
  uint8_t readPort(uint16_t) override { return value; }
  void writePort(uint16_t, uint8_t) override {}
};

class LiveDisplayTest : public ::testing::Test {
 protected:
  // The rig is built from the analyzer tune before modeX, which needs *rig.machine. Mode X and its
  // row tables are set up before the display is made. The key port is claimed so that each
  // timerHandler call reads key.value.
  LiveDisplayTest() : rig(analyzerTune()), modeX(*rig.machine) {
    modeX.setModeX();
    modeX.fillRowTables();
    rig.machine->ports.claim(0x60, 0x60, &key);
    live = std::make_unique<LiveDisplay>(*rig.machine, modeX, rig.output, rig.module, *rig.engine,
                                         lastKey);
    pelzo::DmaBuffer& d = rig.output;
    // Each lane starts halfSize + kScopeGap + k * scopeLaneStride bytes into the half's segment.
    // setLanes writes at the same offsets, so both agree on where a lane is.
    for (int k = 0; k < 4; ++k)
      d.scopeLaneOffsets[k] =
          static_cast<uint16_t>(d.halfSize + pelzo::DmaBuffer::kScopeGap + k * d.scopeLaneStride);
  }

  pc::Machine& machine() { return *rig.machine; }
  // Mode X keeps pixel x in plane x & 3, with 80 bytes a row for 320 pixels. For example, (161, 2)
  // is plane 1, byte 160 + 40 = 200.
  uint8_t& at(int x, int y) { return machine().vga.plane(x & 3)[80 * y + x / 4]; }
  void fill(int x0, int y0, int x1, int y1, uint8_t colour) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) at(x, y) = colour;
  }
  // The picture: its own colour everywhere, overlay colour in the scope windows.
  void paintPicture() {
    // 576 rows cover the planes' 46080 bytes. The two overlay rectangles are the channel-scope
    // window and the mix-scope window; the tests check that traces are drawn only over overlay
    // colour.
    fill(0, 0, 319, 575, kPicture);
    fill(4, 96 + 155, 314, 96 + 231, kOverlay);
    fill(4, 15, 84, 78, kOverlay);
  }
  // Lanes of the half in play, indexed by lane (channels 2, 1, 4, 3).
  void showHalf() {
    rig.output.displayHalf = rig.half.segment;
    rig.output.displayScopeOffset = rig.half.offset;
    // The read window is a quarter of a half, from the half's offset to displayScopeEnd.
    rig.output.displayScopeEnd = static_cast<uint16_t>(rig.half.offset + rig.output.halfSize / 4);
  }
  void setLanes(int8_t c2, int8_t c1, int8_t c4, int8_t c3) {
    const int8_t v[4] = {c2, c1, c4, c3};
    for (int lane = 0; lane < 4; ++lane)
      for (int i = 0; i < rig.output.halfSize / 4 + 20; ++i)
        machine().memory.write8(
            rig.half.plus(static_cast<uint16_t>(rig.output.scopeLaneOffsets[lane] + i)),
            static_cast<uint8_t>(v[lane]));
  }
  // The digit drawn at a byte column of the digit row, or -1 when its segments show none.
  int digitAt(uint16_t byteColumn, uint8_t colour) {
    const int x = 4 * byteColumn, y = LiveDisplay::kDigitRow;
    std::vector<uint8_t> seen;
    // Returns the bit when any checked pixel has the colour, 0 when all are the unlit colour 254,
    // and 0xFF when any pixel is neither, which means no digit is drawn there.
    auto segment = [&](std::initializer_list<std::pair<int, int>> pixels, uint8_t bit) {
      uint8_t out = 0;
      for (auto [px, py] : pixels) {
        uint8_t c = at(px, py);
        if (c == colour)
          out = bit;
        else if (c != 254)
          return uint8_t{0xFF};
      }
      return out;
    };
    uint8_t mask = 0;
    // Horizontal segments are checked at rows 0, 5 and 10 over x..x+3. Uprights are checked only
    // at their end rows, 1 and 4 or 6 and 9, at x-1 and x+4.
    const std::pair<uint8_t, uint8_t> parts[] = {
        {segment({{x, y}, {x + 1, y}, {x + 2, y}, {x + 3, y}}, 0x01), 0x01},
        {segment({{x, y + 5}, {x + 3, y + 5}}, 0x02), 0x02},
        {segment({{x, y + 10}, {x + 3, y + 10}}, 0x04), 0x04},
        {segment({{x - 1, y + 1}, {x - 1, y + 4}}, 0x08), 0x08},
        {segment({{x + 4, y + 1}, {x + 4, y + 4}}, 0x10), 0x10},
        {segment({{x - 1, y + 6}, {x - 1, y + 9}}, 0x20), 0x20},
        {segment({{x + 4, y + 6}, {x + 4, y + 9}}, 0x40), 0x40}};
    for (auto [bits, bit] : parts) {
      // A single foreign pixel in any segment makes the whole position read as no digit.
      if (bits == 0xFF) return -1;
      mask |= bits;
    }
    for (int d = 0; d < 10; ++d)
      if (LiveDisplay::kSegmentMasks[d] == mask) return d;
    return -1;
  }
  // Colours of the 30 segments of a bar row (pixel 0 of each group of four).
  std::vector<uint8_t> barRow(int byteColumn, int row) {
    std::vector<uint8_t> out;
    // Only pixel 0 of each byte column is read. Pixels 1 to 3 are checked separately in the
    // level-bar test.
    for (int s = 0; s < 30; ++s) out.push_back(at(4 * (byteColumn + s), row));
    return out;
  }
  void tick(int n = 1) {
    // The handler is called directly, so each call is one timer tick with no interrupt machinery.
    for (int i = 0; i < n; ++i) live->timerHandler();
  }

  // Declared first because members initialise in declaration order and modeX is built from
  // *rig.machine.
  EngineRig rig;
  pelzo::ModeX modeX;
  KeyPort key;
  // The display keeps key make codes here; it is handed to every LiveDisplay that the tests
  // create.
  uint8_t lastKey = 0;
  // Some tests replace it with a new display so that column, split and spectrum state start
  // afresh.
  std::unique_ptr<LiveDisplay> live;
};

TEST_F(LiveDisplayTest, LevelBarsLightHalfTheLevelInSegmentsWithTheirTails) {
  struct Case {
    uint8_t level;
    int lit;
    std::vector<uint8_t> rest;
  };
  auto repeat = [](int n, uint8_t c) { return std::vector<uint8_t>(n, c); };
  auto afterglow = [&](int unlit) {
    std::vector<uint8_t> v = {38, 37, 36, 35, 34};
    auto tail = repeat(unlit - 5, 27);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // A level lights level/2 segments, capped at 30, so 64 gives 30. After the lit ones come five
  // fading colours from 38 down to 34, then 27. From level 50 up, the few unlit segments are 19
  // instead.
  const Case cases[] = {
      {0, 0, repeat(30, 27)},  {1, 0, repeat(30, 27)}, {2, 1, afterglow(29)},
      {20, 10, afterglow(20)}, {48, 24, afterglow(6)}, {50, 25, repeat(5, 19)},
      {59, 29, repeat(1, 19)}, {60, 30, {}},           {64, 30, {}},
  };
  for (const Case& c : cases) {
    paintPicture();
    live->drawVuBar(c.level, 45, 140);
    for (int k = 0; k < 4; ++k) {
      std::vector<uint8_t> want;
      // Lit colours climb by 2 per segment and start 2 lower on each of the 4 rows. For level 20
      // on row 2, segments 0 to 9 are 24, 26, …, 42, followed by 38 to 34 and fifteen 27s.
      for (int i = 0; i < c.lit; ++i) want.push_back(static_cast<uint8_t>(28 - 2 * k + 2 * i));
      want.insert(want.end(), c.rest.begin(), c.rest.end());
      EXPECT_EQ(barRow(45, 140 + k), want) << "level " << int(c.level) << " row " << k;
      for (int s = 0; s < 30; ++s) {
        const int x = 4 * (45 + s);
        // Each segment is three equal pixels; the fourth pixel of the byte is a gap that keeps the
        // picture.
        ASSERT_EQ(at(x + 1, 140 + k), at(x, 140 + k));
        ASSERT_EQ(at(x + 2, 140 + k), at(x, 140 + k));
        ASSERT_EQ(at(x + 3, 140 + k), kPicture) << "the gap keeps the picture";
      }
    }
    EXPECT_EQ(at(4 * 45, 139), kPicture);
    EXPECT_EQ(at(4 * 45, 144), kPicture);
    EXPECT_EQ(at(4 * 75, 140), kPicture) << "30 segments, no more";
  }
}

TEST_F(LiveDisplayTest, ALevelStepDrawsTheFourBarsMaskedAndDigitsOnEverySecondEntry) {
  showHalf();
  pelzo::DmaBuffer& d = rig.output;
  // Two entries: channel 2 muted with a level of 0x80, the others at 60, 20 and 50.
  const uint8_t levels[8] = {60, 0x80, 20, 50, 60, 0x80, 20, 50};
  // Each entry holds four levels in channel order 1 to 4. Reading 400 to 408 makes two entries,
  // and each step advances by 4.
  std::copy(levels, levels + 8, d.vuHistory.begin() + 400);
  d.vuHistoryRead = 400;
  d.vuHistoryReadEnd = 408;
  // Position entries are (position, row) pairs, (3, 9) then (7, 12), and each step advances by 2.
  d.positionHistoryRead = 200;
  d.positionHistory[200] = 3, d.positionHistory[201] = 9;
  d.positionHistory[202] = 7, d.positionHistory[203] = 12;
  rig.module.songTimeTable[0] = 185;
  // 7*32 + 6 + 1 is the slot that gives the time for position 7, row 12. Slot 0, 185, is used as
  // the song's length when remaining time is shown.
  rig.module.songTimeTable[7 * 32 + 6 + 1] = 125;
  // Engine channel index 1 is channel 2. Together with its 0x80 level, the test expects its bar to
  // be drawn all in 27.
  rig.engine->channel(1).enableMask = 0;
  live->setDisplayInterval(3);

  tick();  // the first tick steps at once
  // Channel 1's bar is at byte column 5, row 128, channel 2's at 45, 128, channel 3's at 45, 140
  // and channel 4's at 5, 140. A level of 60 lights all 30 segments, and the last one is 28 + 2 *
  // 29 = 86.
  EXPECT_EQ(barRow(5, 128)[29], 28 + 58) << "channel 1 full";
  EXPECT_EQ(barRow(45, 128), std::vector<uint8_t>(30, 27)) << "channel 2 muted: empty";
  EXPECT_EQ(barRow(45, 140)[9], 28 + 18) << "channel 3 at 20";
  EXPECT_EQ(barRow(45, 140)[10], 38);
  EXPECT_EQ(barRow(5, 140)[25], 19) << "channel 4 at 50";
  EXPECT_EQ(d.vuHistoryRead, 404);
  EXPECT_EQ(d.positionHistoryRead, 202);
  EXPECT_EQ(digitAt(69, 11), -1) << "no digits on the first entry of the area";

  tick(2);
  EXPECT_EQ(d.vuHistoryRead, 404) << "the next step comes displayInterval ticks later";
  tick();
  EXPECT_EQ(d.vuHistoryRead, 408);
  // Position 7 is drawn at columns 69 and 67 in colour 11, and row 12 at 76 and 74 in colour 12,
  // each with a leading 0.
  EXPECT_EQ(digitAt(69, 11), 7);
  EXPECT_EQ(digitAt(67, 11), 0);
  EXPECT_EQ(digitAt(76, 12), 2);
  EXPECT_EQ(digitAt(74, 12), 1);
  EXPECT_EQ(digitAt(55, 13), 2) << "125 s: 02:05";
  EXPECT_EQ(digitAt(53, 13), 0);
  EXPECT_EQ(digitAt(60, 13), 5);
  EXPECT_EQ(digitAt(58, 13), 0);

  // Once vuHistoryRead reaches vuHistoryReadEnd, further ticks leave both read positions where
  // they are.
  tick(3);
  EXPECT_EQ(d.vuHistoryRead, 408) << "no step past the valid entries";
}

TEST_F(LiveDisplayTest, TimeDigitsShowElapsedOrRemainingSeconds) {
  showHalf();
  pelzo::DmaBuffer& d = rig.output;
  rig.module.songTimeTable[0] = 185;
  rig.module.songTimeTable[1] = 0;  // position 0, row 1: the song's start
  struct Case {
    uint8_t remaining;
    int minutes, seconds;
  };
  // Elapsed time reads slot 1 for position 0, row 1, which is 0, giving 00:00. Remaining time
  // gives 185 - 0 = 185 s, which is 03:05.
  for (Case c : {Case{0, 0, 0}, Case{1, 3, 5}}) {
    d.vuHistoryRead = 0, d.vuHistoryReadEnd = 8;
    d.positionHistoryRead = 0;
    d.positionHistory[2] = 0, d.positionHistory[3] = 1;
    live->motion().showRemainingTime = c.remaining;
    // Digits are drawn only on the second entry, so two steps are needed.
    live->levelStep();
    live->levelStep();
    EXPECT_EQ(digitAt(55, 13), c.minutes % 10);
    EXPECT_EQ(digitAt(53, 13), c.minutes / 10);
    EXPECT_EQ(digitAt(60, 13), c.seconds % 10);
    EXPECT_EQ(digitAt(58, 13), c.seconds / 10);
  }
}

TEST_F(LiveDisplayTest, NumbersAreRightAlignedWithAtLeastTwoDigitsAndNothingErased) {
  paintPicture();
  live->drawSegmentNumber(5, 69, LiveDisplay::kDigitRow, 11);
  // Drawing 5 paints columns 69 and 67 only; column 65 keeps the picture.
  EXPECT_EQ(at(4 * 65, LiveDisplay::kDigitRow), kPicture) << "nothing left of the two digits";
  // Drawn one after the other at byte column 69: the digits then at columns 69, 67 and 65.
  struct Step {
    uint16_t value;
    int last, middle, first;
    const char* what;
  };
  const Step steps[] = {
      {5, 5, 0, -1, "one digit gets a 0"},
      {7, 7, 0, -1, ""},
      {100, 0, 0, 1, ""},
      {99, 9, 9, 1, "the hundreds digit of 100 stays"},
      {9, 9, 0, 1, "the largest one-digit number gets its 0 too"},
      {10, 0, 1, 1, "a two-digit number adds no 0"},
  };
  for (const Step& st : steps) {
    live->drawSegmentNumber(st.value, 69, LiveDisplay::kDigitRow, 11);
    EXPECT_EQ(digitAt(69, 11), st.last) << st.value;
    EXPECT_EQ(digitAt(67, 11), st.middle) << st.value;
    EXPECT_EQ(digitAt(65, 11), st.first) << st.value << ": " << st.what;
  }
}

TEST_F(LiveDisplayTest, ADigitCoversSixByElevenPixelsThroughThreeMapMasks) {
  // Byte column 40 makes x 160. The left uprights at x-1 = 159 fall in plane 3 of byte 39, and the
  // right uprights at x+4 = 164 fall in plane 0 of byte 41, so three bytes are written, each with
  // its own map mask.
  const int col = 40, row = 300, x = 4 * col;
  std::set<std::pair<int, int>> footprint;
  for (int dx = 0; dx < 4; ++dx)
    for (int dy : {0, 5, 10}) footprint.insert({x + dx, row + dy});
  for (int dy : {1, 2, 3, 4, 6, 7, 8, 9})
    footprint.insert({x - 1, row + dy}), footprint.insert({x + 4, row + dy});
  for (uint8_t digit : std::initializer_list<uint8_t>{8, 1}) {
    fill(0, 0, 319, 575, kPicture);
    live->drawSegmentDigit(digit, col, row, 13);
    for (int y = row - 2; y <= row + 12; ++y)
      for (int px = x - 6; px <= x + 9; ++px) {
        const uint8_t c = at(px, y);
        if (!footprint.count({px, y})) {
          ASSERT_EQ(c, kPicture) << px << "," << y;
        } else {
          // Unlit segments are painted 254 rather than left alone, so a drawn digit fully replaces
          // the one before.
          ASSERT_TRUE(c == 13 || c == 254) << px << "," << y;
        }
      }
    // Digit 1: only the two right uprights lit.
    const uint8_t want = digit == 8 ? 13 : 254;
    EXPECT_EQ(at(x, row), want);
    EXPECT_EQ(at(x - 1, row + 7), want);
    // The upper right upright is lit for both 8 and 1.
    EXPECT_EQ(at(x + 4, row + 2), 13);
  }
}

TEST_F(LiveDisplayTest, KeyMakeCodesAreKeptAndReleasesIgnored) {
  struct Case {
    uint8_t port, lastKey;
  };
  // Codes with the top bit set are key releases: 0x9E and 0x81 leave the code from the previous
  // press in lastKey.
  for (Case c : {Case{0x1E, 0x1E}, Case{0x9E, 0x1E}, Case{0x01, 0x01}, Case{0x81, 0x01}}) {
    key.value = c.port;
    tick();
    EXPECT_EQ(lastKey, c.lastKey) << int(c.port);
  }
}

TEST_F(LiveDisplayTest, TheSplitMovesTwoLinesEveryEvenTickAndStopsAtItsLimits) {
  auto run = [&](int16_t step) {
    live->motion().splitStep = step;
    std::vector<uint16_t> written;
    uint16_t shown = machine().vga.lineCompare();
    // Line compare changes only on even ticks, by 2 each time. The 93 moves from 480 to 294 take
    // 186 ticks, which fits well inside 400.
    for (int t = 0; t < 400; ++t) {
      tick();
      if (machine().vga.lineCompare() != shown) {
        shown = machine().vga.lineCompare();
        EXPECT_EQ(rig.output.tickCounter % 2, 0u);
        written.push_back(shown);
      }
    }
    return written;
  };
  std::vector<uint16_t> opening, closing;
  for (int line = 480; line >= 294; line -= 2) opening.push_back(static_cast<uint16_t>(line));
  for (int line = 296; line <= 480; line += 2) closing.push_back(static_cast<uint16_t>(line));
  EXPECT_EQ(run(-2), opening);
  // Reaching a limit clears splitStep, so the split then stays where it is.
  EXPECT_EQ(live->motion().splitStep, 0);
  EXPECT_EQ(live->motion().splitLine, 294);
  EXPECT_EQ(run(+2), closing) << "294 is written again first, which changes nothing";
  EXPECT_EQ(live->motion().splitStep, 0);
  EXPECT_EQ(live->motion().splitLine, 480);
}

TEST_F(LiveDisplayTest, TheScrollMovesOneRowEveryTickAndStopsAtEitherPage) {
  struct Case {
    int16_t from, step;
    uint16_t first, last;
  };
  // The start address is 80*96 plus the offset when the tick runs. Offsets 0 and 19200, which is
  // 240 rows, therefore show rows 96 and 336. After 240 moves the step is cleared, and the address
  // stays put.
  for (Case c : {Case{0, 80, 80 * 96, 80 * 336}, Case{19200, -80, 80 * 336, 80 * 96}}) {
    live->motion().scrollOffset = c.from;
    live->motion().scrollStep = c.step;
    std::vector<uint16_t> written;
    for (int t = 0; t < 300; ++t) {
      tick();
      written.push_back(machine().vga.startAddress());
    }
    ASSERT_EQ(written.front(), c.first);
    for (size_t i = 1; i <= 240; ++i) ASSERT_EQ(written[i], written[i - 1] + c.step / 80 * 80);
    EXPECT_EQ(written[240], c.last);
    EXPECT_EQ(written.back(), c.last);
    EXPECT_EQ(live->motion().scrollStep, 0);
  }
}

TEST_F(LiveDisplayTest, SilentLanesDrawFlatTraces) {
  paintPicture();
  showHalf();
  setLanes(0, 0, 0, 0);
  live->drawChannelScopes();
  live->drawMixScope();
  for (int c = 0; c < 14; ++c) {
    // A zero sample draws each channel trace on the middle row of its band: 96+171 for the top
    // band and 96+215 for the bottom. The mix trace goes on row 46.
    EXPECT_EQ(at(4 + c, 96 + 171), 221);
    EXPECT_EQ(at(164 + c, 96 + 171), 222);
    EXPECT_EQ(at(4 + c, 96 + 215), 223);
    EXPECT_EQ(at(164 + c, 96 + 215), 224);
    EXPECT_EQ(at(4 + c, 46), 227);
  }
  EXPECT_EQ(at(4 + 14, 96 + 171), kOverlay) << "14 columns a call";
  EXPECT_EQ(at(4 + 14, 46), kOverlay);
  // Each direct call advances the read position by its 14 columns, so the two calls together
  // advance it by 28.
  EXPECT_EQ(rig.output.displayScopeOffset, rig.half.offset + 28);
}

TEST_F(LiveDisplayTest, EachScopeShowsItsOwnChannelsLane) {
  paintPicture();
  showHalf();
  // Lanes are in the order channels 2, 1, 4, 3. Each scope has to find its own channel's lane,
  // which the distinct values show.
  setLanes(/*c2=*/-32, /*c1=*/31, /*c4=*/-16, /*c3=*/16);
  live->drawChannelScopes();
  EXPECT_EQ(at(4, 96 + 187), 221) << "channel 1, top left";
  EXPECT_EQ(at(164, 96 + 155), 222) << "channel 2, top right";
  EXPECT_EQ(at(4, 96 + 44 + 163), 223) << "channel 4, bottom left";
  EXPECT_EQ(at(164, 96 + 44 + 179), 224) << "channel 3, bottom right";
}

TEST_F(LiveDisplayTest, ExtremeLaneValuesReachTheEdgesOfTheirBands) {
  struct Case {
    int8_t sample;
    int top, bottom;
  };
  // -32 reaches the top row of a band, 31 its bottom row, and -1 the middle row, the same row as
  // 0.
  for (Case c : {Case{-32, 155, 199}, Case{31, 187, 231}, Case{-1, 171, 215}}) {
    paintPicture();
    showHalf();
    setLanes(c.sample, c.sample, c.sample, c.sample);
    live->drawChannelScopes();
    // The column counter has already moved past the last column drawn, so the last column drawn is
    // one less.
    const int x = 4 + live->channelScopeColumn() - 1;
    EXPECT_EQ(at(x, 96 + c.top), 221) << int(c.sample);
    EXPECT_EQ(at(x + 160, 96 + c.top), 222);
    EXPECT_EQ(at(x, 96 + c.bottom), 223);
    EXPECT_EQ(at(x + 160, 96 + c.bottom), 224);
  }
}

TEST_F(LiveDisplayTest, TracesRestoreWhatTheyCoveredAndNeverTouchThePicture) {
  paintPicture();
  fill(10, 96 + 155, 10, 96 + 231, 100);  // a picture column inside the window
  at(4, 96 + 171) = 224;                  // where another trace has drawn
  showHalf();
  setLanes(0, 0, 0, 0);
  live->drawChannelScopes();
  EXPECT_EQ(at(4, 96 + 171), 221);
  // Each trace point records the colour it replaced, here another trace's 224, so that the colour
  // can be put back later.
  EXPECT_EQ(live->channelScopeTrace()[0][0].colourUnder, 224);
  for (int y = 96 + 155; y <= 96 + 231; ++y) ASSERT_EQ(at(10, y), 100);

  setLanes(-32, -32, -32, -32);
  // Ten more calls of 14 columns each bring the column back round, so column 0 is erased and drawn
  // again.
  for (int call = 0; call < 10; ++call) live->drawChannelScopes();  // round to column 0 again
  EXPECT_EQ(at(4, 96 + 171), 224) << "the covered trace colour comes back";
  EXPECT_EQ(at(4, 96 + 155), 221);
  // Column 1's old trace pixel is erased back to the overlay colour when it is redrawn.
  EXPECT_EQ(at(5, 96 + 171), kOverlay);
  for (int y = 96 + 155; y <= 96 + 231; ++y) ASSERT_EQ(at(10, y), 100);
}

TEST_F(LiveDisplayTest, TheHandlerDrawsTheTracesTheSplitAllows) {
  struct Case {
    const char* what;
    uint16_t splitLine;
    int16_t splitStep;
    int mixColumns, channelColumns, samples;
  };
  const Case cases[] = {
      {"split closed: channel scopes only", 480, 0, 0, 14, 14},
      {"panel open and still: mix scope only", 294, 0, 14, 0, 14},
      {"panel moving: both, on the same samples", 400, -2, 14, 14, 14},
  };
  for (const Case& c : cases) {
    live = std::make_unique<LiveDisplay>(machine(), modeX, rig.output, rig.module, *rig.engine,
                                         lastKey);
    showHalf();
    live->motion().splitLine = c.splitLine;
    live->motion().splitStep = c.splitStep;
    // The split moves only on even ticks, so an odd tick keeps splitLine as set and decides which
    // scopes are drawn.
    rig.output.tickCounter = 2;  // the next tick is odd: the split does not move
    tick();
    EXPECT_EQ(live->mixScopeColumn(), c.mixColumns) << c.what;
    EXPECT_EQ(live->channelScopeColumn(), c.channelColumns) << c.what;
    // When both scopes are drawn they read the same 14 samples, so the offset advances once.
    EXPECT_EQ(rig.output.displayScopeOffset, rig.half.offset + c.samples) << c.what;
  }
}

TEST_F(LiveDisplayTest, TheReadPositionStaysInsideTheHalf) {
  showHalf();
  pelzo::DmaBuffer& d = rig.output;
  d.displayScopeOffset = static_cast<uint16_t>(d.displayScopeEnd - 10);
  tick();
  // Starting 10 before the end, a 14-column call would leave the offset 4 past the end, so 60 is
  // taken off it.
  EXPECT_EQ(d.displayScopeOffset, d.displayScopeEnd + 4 - 60);
  d.displayScopeOffset = static_cast<uint16_t>(d.displayScopeEnd - 14);
  tick();
  EXPECT_EQ(d.displayScopeOffset, d.displayScopeEnd) << "the end itself is still inside";
}

TEST_F(LiveDisplayTest, TheAnalyzerRaisesTheBarsOfANewRowsNotes) {
  pelzo::DmaBuffer& d = rig.output;
  const auto& bg = pelzo::Screens::computeSpectrumBackground();
  d.positionHistoryRead = 0;
  d.positionHistory[0] = 0, d.positionHistory[1] = 1;  // position 0, row 1: period 428
  live->updateSpectrum();
  const auto& h = live->spectrumHeights();
  // Period 428 lands in bin 37, which is raised to 30. Each neighbour is raised to 20, and bins
  // further away are untouched.
  EXPECT_EQ(h[37], 30);
  EXPECT_EQ(h[36], 20);
  EXPECT_EQ(h[38], 20);
  EXPECT_EQ(h[35] + h[39], 0);
  // Bars grow upward from row 78, and each row's colour is 179 - y. A height of 30 fills rows 49
  // to 78, from 130 down to 101.
  for (int y = 49; y <= 78; ++y) ASSERT_EQ(at(4 * 37 + 1, y), 179 - y) << y;
  EXPECT_EQ(at(4 * 37 + 1, 48), 0) << "nothing above the bar";
  EXPECT_EQ(at(4 * 37, 60), 0) << "pixel 0 of the byte is the gap";
  EXPECT_EQ(at(4 * 36 + 3, 59), 120);

  live->updateSpectrum();  // the same row again: it only sinks
  EXPECT_EQ(h[37], 29);
  EXPECT_EQ(h[36], 19);
  // A bar that sinks by one gives its top row back to the spectrum background.
  EXPECT_EQ(at(4 * 37 + 2, 49), bg[49]);
  EXPECT_EQ(at(4 * 37 + 2, 50), 129);

  d.positionHistory[1] = 2;  // row 2: period 856 on channel 3, bin 31
  live->updateSpectrum();
  EXPECT_EQ(h[31], 30);
  EXPECT_EQ(h[30], 20);
  // Bin 37 keeps sinking one per call, from 30 to 28, while the new row's note raises bin 31.
  EXPECT_EQ(h[37], 28);
  EXPECT_EQ(live->lastAnalyzedRow(), 1 * 16 + 1);
}

// A note raises its own bar only while the bar stands below 20, and each neighbour only while
// it stands below 30: a bar still high from an earlier note is left to sink.
TEST_F(LiveDisplayTest, TheAnalyzerRaisesOnlyBarsBelowTheirLimit) {
  struct Case {
    const char* what;
    int sinks;                   // calls between the first note and the second
    uint8_t h36, h37, h38, h39;  // after the second note's call
  };
  // The first note (period 428, bin 37) leaves 37 at 30 and 36, 38 at 20; the second
  // (period 400, bin 38) raises 38 by 30 and 37, 39 by 20 where they are low enough.
  const Case cases[] = {
      {"at the limits: 38 at 20 and 37 at 30 only sink", 0, 19, 29, 19, 20},
      {"one below: 38 at 19 and 37 at 29 are raised", 1, 18, 49, 49, 20},
  };
  for (const Case& c : cases) {
    live = std::make_unique<LiveDisplay>(machine(), modeX, rig.output, rig.module, *rig.engine,
                                         lastKey);
    pelzo::DmaBuffer& d = rig.output;
    d.positionHistoryRead = 0;
    d.positionHistory[0] = 0, d.positionHistory[1] = 1;  // position 0, row 1: period 428
    live->updateSpectrum();
    for (int i = 0; i < c.sinks; ++i) live->updateSpectrum();  // the same row: no new notes
    // A period placed straight in a channel's analyzerScratch is taken as a note on the next call,
    // even though positionHistory still names the same row.
    rig.engine->channel(1).analyzerScratch = 400;
    live->updateSpectrum();
    const auto& h = live->spectrumHeights();
    EXPECT_EQ(h[36], c.h36) << c.what;
    EXPECT_EQ(h[37], c.h37) << c.what;
    EXPECT_EQ(h[38], c.h38) << c.what;
    EXPECT_EQ(h[39], c.h39) << c.what;
  }
}

TEST_F(LiveDisplayTest, EntriesThatFeedTheAnalyzerNothing) {
  struct Case {
    const char* what;
    uint8_t position, row;
    bool muteChannel1;
    uint16_t scratchLeft;
  };
  const Case cases[] = {
      {"a muted channel keeps its note for later", 0, 1, true, 428},
      {"row 0: before the pattern's first row", 0, 0, false, 0},
      {"a position past the song's end", 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    live = std::make_unique<LiveDisplay>(machine(), modeX, rig.output, rig.module, *rig.engine,
                                         lastKey);
    // Each case resets the mask and the scratch, since the engine's channels are shared across
    // cases while the display is new.
    rig.engine->channel(0).enableMask = c.muteChannel1 ? 0 : 0xFF;
    rig.engine->channel(0).analyzerScratch = 0;
    rig.output.positionHistoryRead = 0;
    rig.output.positionHistory[0] = c.position, rig.output.positionHistory[1] = c.row;
    live->updateSpectrum();
    for (int i = 1; i <= 80; ++i) ASSERT_EQ(live->spectrumHeights()[i], 0) << c.what << " " << i;
    // A muted channel keeps its period in analyzerScratch. Row 0 and positions past the song's end
    // load no period at all.
    EXPECT_EQ(rig.engine->channel(0).analyzerScratch, c.scratchLeft) << c.what;
  }
}

}  // namespace
