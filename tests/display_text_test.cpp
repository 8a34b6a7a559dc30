// The bitmap font, text drawing, lines and the display's fixed tables; pixels are caught at the
// replaceable pixel routine, so no video card is needed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "program/common/version.h"
#include "program/display/font.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"

namespace {

using pelzo::Graphics;
using pelzo::ModeX;
using pelzo::Screens;

// Pixels are ordered by y, then x, then colour, so sets of them compare the same way in every run.
struct Pixel {
  int x, y;
  uint8_t colour;
  friend bool operator<(const Pixel& a, const Pixel& b) {
    return std::tie(a.y, a.x, a.colour) < std::tie(b.y, b.x, b.colour);
  }
  friend bool operator==(const Pixel& a, const Pixel& b) = default;
};

class TextTest : public ::testing::Test {
 protected:
  // putPixel is replaced outright, so text is only recorded and video memory is never touched.
  TextTest() : modeX(machine), graphics(machine, modeX) {
    modeX.putPixel = [this](int16_t x, int16_t y, uint8_t c) { drawn.push_back({x, y, c}); };
  }
  // The pixels a string leaves, last write winning, as a set.
  std::set<Pixel> draw(int x, int y, std::string_view s, int tint = -1) {
    // The map keeps the last colour written at each position, so overlapping glyph cells count
    // once, with the colour of the later glyph.
    drawn.clear();
    if (tint < 0)
      graphics.drawText(static_cast<int16_t>(x), static_cast<int16_t>(y), s);
    else
      graphics.drawTextTinted(static_cast<int16_t>(x), static_cast<int16_t>(y), s,
                              static_cast<uint8_t>(tint));
    std::map<std::pair<int, int>, uint8_t> last;
    for (const Pixel& p : drawn) last[{p.x, p.y}] = p.colour;
    std::set<Pixel> out;
    for (auto& [xy, c] : last) out.insert({xy.first, xy.second, c});
    return out;
  }

  pc::Machine machine;
  ModeX modeX;
  Graphics graphics;
  std::vector<Pixel> drawn;
};

TEST_F(TextTest, GlyphInventoryHasTheListedSizes) {
  const auto& table = graphics.glyphTable();
  // Slot 0 has no pixels, and unmapped characters point to it. Slots 1–4 are the 57 × 21 labels,
  // and slot 90 is the 305 × 81 logo.
  EXPECT_EQ(table[0].pixels, nullptr);
  for (int g = 1; g <= 4; ++g) {
    EXPECT_EQ(table[g].width, 57);
    EXPECT_EQ(table[g].height, 21);
  }
  EXPECT_EQ(table[90].width, 305);
  EXPECT_EQ(table[90].height, 81);
  const std::pair<char, int> widths[] = {
      {'A', 13}, {'B', 11}, {'C', 12}, {'D', 12}, {'E', 10}, {'F', 10}, {'G', 13}, {'H', 12},
      {'I', 7},  {'J', 9},  {'K', 12}, {'L', 11}, {'M', 13}, {'N', 12}, {'O', 12}, {'P', 10},
      {'Q', 12}, {'R', 12}, {'S', 9},  {'T', 13}, {'U', 12}, {'V', 13}, {'W', 17}, {'X', 14},
      {'Y', 13}, {'Z', 12}, {'a', 9},  {'b', 10}, {'c', 9},  {'d', 9},  {'e', 9},  {'f', 8},
      {'g', 10}, {'h', 11}, {'i', 7},  {'j', 6},  {'k', 11}, {'l', 7},  {'m', 13}, {'n', 11},
      {'o', 9},  {'p', 10}, {'q', 10}, {'r', 8},  {'s', 7},  {'t', 7},  {'u', 11}, {'v', 11},
      {'w', 13}, {'x', 11}, {'y', 11}, {'z', 9},  {'0', 8},  {'1', 7},  {'2', 8},  {'9', 8},
      {':', 5},  {';', 6},  {',', 6},  {'.', 5},  {'#', 11}, {'(', 6},  {')', 6},  {'!', 5},
      {'?', 8},  {'\'', 5}, {'&', 12}, {'/', 8},  {'@', 14}, {'%', 14}, {'-', 8}};
  for (auto [c, w] : widths) {
    const auto& g = table[graphics.charToGlyph()[static_cast<uint8_t>(c)]];
    EXPECT_EQ(g.width, w) << "glyph for '" << c << "'";
    // Capitals are 25 rows tall; every other listed character is 26.
    EXPECT_EQ(g.height, isupper(static_cast<unsigned char>(c)) ? 25 : 26) << c;
  }
  for (char d = '3'; d <= '8'; ++d)
    EXPECT_EQ(table[graphics.charToGlyph()[static_cast<uint8_t>(d)]].width, 8);
  // These extended character codes must map to glyphs with their own listed widths.
  const std::pair<uint8_t, int> umlauts[] = {{0x8E, 13}, {0x99, 12}, {0x9A, 11}, {0x84, 9},
                                             {0x94, 9},  {0x81, 11}, {0xE1, 9}};
  for (auto [code, w] : umlauts)
    EXPECT_EQ(table[graphics.charToGlyph()[code]].width, w) << int(code);
  EXPECT_EQ(table[67].width, 8);  // the second zero
}

TEST_F(TextTest, FontBlocksAreContiguousRecordsInStorageOrder) {
  const auto& f = pelzo::fontBlocks();
  // Block A is the logo record: 4 header bytes and 305 × 81 pixels. Block B holds four label
  // records of 4 + 57 × 21 bytes each, and block C starts right after them.
  EXPECT_EQ(f.blockA, 0u);
  EXPECT_EQ(f.blockB, 4u + 305 * 81);
  EXPECT_EQ(f.blockC, f.blockB + 4 * (4 + 57 * 21));
  // Walk block C record by record: 85 records end exactly at the end of the font.
  size_t at = f.blockC;
  // Each record has its width in byte 0 and its height in byte 2, followed by width × height
  // pixels.
  for (int i = 0; i < 85; ++i) at += 4 + size_t{f.bytes[at]} * f.bytes[at + 2];
  EXPECT_EQ(at, f.bytes.size());
  // Records store pixels column by column.
  const auto& a = graphics.glyphTable()[5];
  // Glyph 5 ('A') is the first record of block C. Its pixels point into the font bytes just after
  // the 4-byte header.
  EXPECT_EQ(a.pixels, f.bytes.data() + f.blockC + 4);
}

TEST_F(TextTest, LettersShareOneOutlinedStyle) {
  for (int g = 5; g <= 89; ++g) {
    const auto& glyph = graphics.glyphTable()[g];
    auto at = [&](int x, int y) -> uint8_t {
      // Outside the cell at() returns 0, so pixels at the cell's edge see empty neighbours.
      if (x < 0 || y < 0 || x >= glyph.width || y >= glyph.height) return 0;
      return glyph.pixels[x * glyph.height + y];
    };
    int body = 0;
    for (int x = 0; x < glyph.width; ++x)
      for (int y = 0; y < glyph.height; ++y) {
        uint8_t v = at(x, y);
        if (!v) continue;
        EXPECT_LE(y, 16) << "glyph " << g;
        // Colour 10 is the outline; 191–198 are body colours.
        EXPECT_TRUE(v == 10 || (v >= 191 && v <= 198)) << "glyph " << g << " colour " << int(v);
        // The outer columns stay clear: neighbouring cells overlap by three columns.
        EXPECT_TRUE(x >= 1 && x <= glyph.width - 2) << "glyph " << g << " x " << x;
        if (v == 10) continue;
        ++body;
        // Every body pixel must have all eight neighbours set, whether outline or body.
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            EXPECT_NE(at(x + dx, y + dy), 0) << "body pixel without outline in glyph " << g;
      }
    EXPECT_GT(body, 0) << g;
    bool rowZero = false;
    for (int x = 0; x < glyph.width; ++x) rowZero |= at(x, 0) != 0;
    // Glyphs 83–85 are the capital umlauts; 0x8E maps to 83 and 0x9A to 85.
    EXPECT_EQ(rowZero, g >= 83 && g <= 85) << "only the capital umlauts reach row 0, glyph " << g;
  }
}

TEST_F(TextTest, LabelsAndLogoUseTheirWaves) {
  // The loop visits 1, 2, 3 and 4, then steps by 86 from 4 to reach 90.
  for (int g = 1; g <= 90; g += (g == 4 ? 86 : 1)) {
    const auto& glyph = graphics.glyphTable()[g];
    std::set<int> colours;
    for (int i = 0; i < glyph.width * glyph.height; ++i)
      if (glyph.pixels[i]) colours.insert(glyph.pixels[i]);
    for (int c : colours) {
      // The logo uses 160–189. Labels 1 and 3 use 159 and 171–180; labels 2 and 4 use 159 and
      // 161–170.
      if (g == 90)
        EXPECT_TRUE(c >= 160 && c <= 189) << c;
      else if (g == 1 || g == 3)
        EXPECT_TRUE(c == 159 || (c >= 171 && c <= 180)) << "label " << g << " colour " << c;
      else
        EXPECT_TRUE(c == 159 || (c >= 161 && c <= 170)) << "label " << g << " colour " << c;
    }
    EXPECT_GT(colours.size(), 5u) << g;
  }
  // Drawn at x 17, the logo must end before x 320.
  const auto& logo = graphics.glyphTable()[90];
  // Columns 303 and 304 must be empty, because drawn at x 17 they would land on x 320 and 321.
  for (int x = 303; x < 305; ++x)
    for (int y = 0; y < 81; ++y) EXPECT_EQ(logo.pixels[x * 81 + y], 0);
}

TEST_F(TextTest, CharacterMap) {
  const auto& map = graphics.charToGlyph();
  // Codes 1–4 map to the labels and 5 to the logo. '+' shares the '-' glyph, and space, '"', '*',
  // code 6 and 0xFF map to 0.
  const std::pair<int, int> cases[] = {
      {0, 0},     {1, 1},    {4, 4},    {5, 90},   {'A', 5},   {'Z', 30},  {'a', 31},
      {'z', 56},  {'0', 57}, {'9', 66}, {':', 68}, {'.', 71},  {'#', 72},  {'?', 76},
      {'\'', 77}, {'%', 81}, {'-', 82}, {'+', 82}, {0x8E, 83}, {0x9A, 85}, {0x84, 86},
      {0xE1, 89}, {' ', 0},  {'"', 0},  {'*', 0},  {6, 0},     {0xFF, 0}};
  for (auto [code, glyph] : cases) EXPECT_EQ(map[code], glyph) << code;
  for (int code = 0; code < 256; ++code)
    EXPECT_NE(map[code], 67) << "no character draws the second zero";
}

TEST_F(TextTest, AdvanceIsWidthLessThree) {
  // "3" is 8 wide, so "1" comes 8 − 3 = 5 further on, at 165. "1" is 7 wide, so ":" comes at 169.
  // The whole string must equal the three draws laid over one another in order.
  std::set<Pixel> three = draw(160, 10, "3"), one = draw(165, 10, "1"), colon = draw(169, 10, ":");
  std::set<Pixel> together = draw(160, 10, "31:");
  // Later glyphs win where cells overlap; the outlines there are the same colour.
  std::map<std::pair<int, int>, uint8_t> expect;
  for (const auto* part : {&three, &one, &colon})
    for (const Pixel& p : *part) expect[{p.x, p.y}] = p.colour;
  std::set<Pixel> expected;
  for (auto& [xy, c] : expect) expected.insert({xy.first, xy.second, c});
  EXPECT_EQ(together, expected);
  for (const Pixel& p : three) EXPECT_TRUE(p.x >= 160 && p.x <= 167);
  for (const Pixel& p : one) EXPECT_TRUE(p.x >= 165 && p.x <= 171);
  for (const Pixel& p : colon) EXPECT_TRUE(p.x >= 169 && p.x <= 173);
}

TEST_F(TextTest, SpacesAndUnmappedCharactersAdvanceFive) {
  EXPECT_TRUE(draw(0, 0, "").empty());
  EXPECT_TRUE(draw(0, 0, "  *\"").empty());
  // A space advances 5. '*' and '~' are unmapped and advance 5 each, so 'A' lands at 10.
  EXPECT_EQ(draw(0, 0, " A"), draw(5, 0, "A"));
  EXPECT_EQ(draw(0, 0, "*~A"), draw(10, 0, "A"));
  EXPECT_EQ(draw(7, 3, "+"), draw(7, 3, "-"));
}

TEST_F(TextTest, ClipCutsOnlyTheRightSide) {
  const std::string name = "A very long sample name";
  std::set<Pixel> full = draw(15, 40, name);
  // With textClipX at 159, exactly the pixels with x ≥ 159 go. kNoClip turns clipping off, and
  // negative coordinates are still passed on.
  graphics.textClipX = 159;
  std::set<Pixel> clipped = draw(15, 40, name);
  std::set<Pixel> expected;
  for (const Pixel& p : full)
    if (p.x < 159) expected.insert(p);
  EXPECT_EQ(clipped, expected);
  EXPECT_LT(clipped.size(), full.size());
  // Nothing is cut on the left or at the top.
  graphics.textClipX = Graphics::kNoClip;
  std::set<Pixel> left = draw(-20, -5, "W");
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const Pixel& p) { return p.x < 0; }));
}

TEST_F(TextTest, TintKeepsOutlinesAndRecoloursBodies) {
  std::set<Pixel> plain = draw(30, 30, "Ab1");
  std::set<Pixel> tinted = draw(30, 30, "Ab1", 222);
  ASSERT_EQ(plain.size(), tinted.size());
  auto p = plain.begin();
  for (auto t = tinted.begin(); t != tinted.end(); ++t, ++p) {
    EXPECT_EQ(t->x, p->x);
    EXPECT_EQ(t->y, p->y);
    // Outline pixels keep colour 10, and every other pixel takes the tint.
    EXPECT_EQ(t->colour, p->colour == 10 ? 10 : 222);
  }
}

TEST_F(TextTest, CodeFiveDrawsTheWholeLogoAndAdvances302) {
  // The logo is 305 wide, so code 5 advances 302, and the next glyph starts at 17 + 302.
  std::set<Pixel> logo = draw(17, 157, "\x05");
  const auto& g = graphics.glyphTable()[90];
  size_t opaque = 0;
  for (int x = 0; x < g.width; ++x)
    for (int y = 0; y < g.height; ++y)
      if (uint8_t v = g.pixels[x * g.height + y]) {
        ++opaque;
        EXPECT_TRUE(logo.count({17 + x, 157 + y, v})) << x << "," << y;
      }
  EXPECT_EQ(logo.size(), opaque);
  std::set<Pixel> a = draw(17 + 302, 157, "A");
  std::set<Pixel> both = draw(17, 157,
                              "\x05"
                              "A");
  // 'A' is drawn after the logo, so every one of its pixels survives in the combined string.
  for (const Pixel& p : a) EXPECT_TRUE(both.count(p));
}

TEST(ModeXLine, PlotsThroughThePixelRoutine) {
  pc::Machine machine;
  ModeX modeX(machine);
  std::vector<std::pair<int, int>> plotted;
  modeX.putPixel = [&](int16_t x, int16_t y, uint8_t) { plotted.push_back({x, y}); };
  using Points = std::vector<std::pair<int, int>>;
  // A reversed horizontal line is drawn from its left end, and so is the anti-diagonal. The 4-by-2
  // line matches y = x / 2 with halves rounded up: x 1 gives 0.5, so 1, and x 3 gives 1.5, so 2.
  const std::tuple<int, int, int, int, Points> cases[] = {
      {10, 5, 10, 5, {{10, 5}}},
      {5, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {3, 0, 0, 3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
      {2, 0, 2, 3, {{2, 3}, {2, 2}, {2, 1}, {2, 0}}},  // equal x: drawn from the second end
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
  };
  for (const auto& [x1, y1, x2, y2, expected] : cases) {
    plotted.clear();
    modeX.drawLine(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
                   static_cast<int16_t>(y2), 7);
    EXPECT_EQ(plotted, expected) << x1 << "," << y1 << " to " << x2 << "," << y2;
  }
}

TEST(ModeXTables, RowAddressesAndRounding) {
  pc::Machine machine;
  ModeX modeX(machine);
  // rowAddress[y] is 80 * y, so 480 gives 38400. pageRowAddress is the same shifted down 96 rows:
  // 7680 = 80 * 96, and 480 gives 80 * 576.
  modeX.fillRowTables();
  EXPECT_EQ(modeX.rowAddress()[0], 0);
  EXPECT_EQ(modeX.rowAddress()[480], 38400);
  EXPECT_EQ(modeX.pageRowAddress()[0], 7680);
  EXPECT_EQ(modeX.pageRowAddress()[480], 80 * 576);
  // Halves round away from zero, so ±2.5 gives ±3; -0.4 gives 0 and 14.49 gives 14.
  EXPECT_EQ(pelzo::nearestAwayFromZero(2.5), 3);
  EXPECT_EQ(pelzo::nearestAwayFromZero(-2.5), -3);
  EXPECT_EQ(pelzo::nearestAwayFromZero(-0.4), 0);
  EXPECT_EQ(pelzo::nearestAwayFromZero(14.49), 14);
}

TEST(ScreenTables, SpectrumBackgroundMatchesTheAnalyzerRows) {
  const uint8_t expected[93] = {
      233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238, 239, 240, 240, 241, 242, 242, 243,
      243, 244, 244, 245, 245, 246, 246, 247, 247, 247, 248, 248, 248, 249, 249, 249, 249, 249, 249,
      249, 249, 249, 249, 248, 248, 248, 248, 247, 247, 246, 246, 246, 245, 244, 244, 243, 243, 242,
      242, 241, 240, 240, 239, 239, 238, 237, 237, 236, 236, 235, 235, 234, 234, 233, 233, 233, 232,
      232, 232, 231, 231, 231, 231, 231, 231, 231, 231, 231, 231, 232, 232, 232, 232, 233};
  auto rows = Screens::computeSpectrumBackground();
  for (int i = 0; i < 93; ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
}

TEST(ScreenTexts, CardLine) {
  struct Case {
    uint16_t hz;
    bool pro, stereo;
    const char* text;
    int x;
  };
  // The x position depends only on the kind of card: 127 for a Pro, 150 otherwise. The text says
  // stereo whenever stereoOutput is set, even on a plain card.
  const Case cases[] = {
      {44000, true, true, "SoundBlaster Pro, 44000 hz, stereo.", 127},
      {16000, false, false, "SoundBlaster, 16000 hz, mono.", 150},
      {22050, false, true, "SoundBlaster, 22050 hz, stereo.",
       150},  // a plain card forced to stereo
      {6000, true, false, "SoundBlaster Pro, 6000 hz, mono.", 127},
  };
  for (const Case& c : cases) {
    pelzo::PlayerOptions options;
    options.outputFrequency = c.hz;
    pelzo::SbCard card;
    card.proCard = c.pro;
    card.stereoOutput = c.stereo;
    EXPECT_EQ(Screens::cardLine(options, card), c.text);
    EXPECT_EQ(Screens::cardLineX(card), c.x);
  }
  // The title line must begin with "PELZO", two spaces, "Version " and the build's version string.
  EXPECT_EQ(Screens::titleLine().rfind("PELZO  Version " PELZO_VERSION, 0), 0u);
}

// The picture the build paints: only palette entries the program defines, the analyzer rows in
// the colours the analyzer restores, the scope windows in overlay colours.
TEST(PictureFile, PaintsEveryLiveAreaForTheDisplay) {
  std::ifstream in(PELZO_BINARY_DIR "/PELZO.PIC", std::ios::binary);
  ASSERT_TRUE(in) << "the build writes PELZO.PIC beside the executable";
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 4u * 46080);
  // The file holds four planes of 46080 bytes, each 80 bytes × 576 rows. Pixel (x, y) is in plane
  // x & 3 at offset y * 80 + x / 4.
  auto pixel = [&](int x, int y) { return file[(x & 3) * 46080 + y * 80 + x / 4]; };

  auto defined = [](int c) {
    return c == 0 || (c >= 10 && c <= 13) || (c >= 18 && c <= 86) || (c >= 101 && c <= 227) ||
           (c >= 231 && c <= 250);
  };
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_TRUE(defined(pixel(x, y))) << x << "," << y;

  const auto background = Screens::computeSpectrumBackground();
  // The analyzer groups are 4-pixel groups 26–77 on rows 30–78. Their pixels 1–3 must hold the
  // row's background colour, and the fourth pixel is left out here.
  for (int y = 30; y <= 78; ++y)
    for (int i = 26; i <= 77; ++i)
      for (int p = 1; p <= 3; ++p) ASSERT_EQ(pixel(4 * i + p, y), background[y]) << i << "," << y;
  // The mix scope covers x 4–84 on rows 15–78 and must be entirely in overlay colours.
  for (int y = 15; y <= 78; ++y)
    for (int x = 4; x <= 84; ++x) ASSERT_GE(pixel(x, y), 221) << "mix scope " << x << "," << y;
  for (int band : {155, 199})
    for (int y = band; y <= band + 32; ++y)
      for (int x0 : {4, 164})
        for (int x = x0; x <= x0 + 150; ++x) ASSERT_GE(pixel(x, 96 + y), 221) << x << "," << y;
  // Nowhere else may a trace draw: the frames around the windows are below the overlay range.
  for (int x = 3; x <= 155; ++x) EXPECT_LT(pixel(x, 96 + 154), 221);
  for (int y = 155; y <= 187; ++y) EXPECT_LT(pixel(155, 96 + y), 221);
  // The level bars keep the fourth pixel of each group: the troughs show black there.
  for (int s = 0; s < 30; ++s) EXPECT_EQ(pixel(20 + 4 * s + 3, 96 + 33), 0);
}

}  // namespace
