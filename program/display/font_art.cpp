// The font's artwork. Letters, digits and punctuation are drawn here as their bodies only
// ('#'), in the columns 2..width-3 of the cell; the builder adds the one-pixel outline in
// colour 10 and shades the bodies from bright yellow at the top to red at the bottom. Cells
// overlap by three columns when text is drawn, so neighbouring outlines share a column.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "program/display/font.h"

namespace pelzo {
namespace {

// A glyph's body as text: art row r becomes cell row firstRow + r, and character c of that row
// becomes cell column 2 + c, leaving columns 0 and 1 free on the left for the outline. For 'A'
// (width 13, rows of 9 characters) the body spans columns 2..10 and the outline reaches columns 1
// and 11.
struct GlyphArt {
  int width;
  int height;
  int firstRow;  // cell row of the first art row
  std::vector<std::string> rows;
};

// Cell heights: kCap for the capitals including Ä, Ö and Ü, and kSmall for every other glyph in
// the table.
constexpr int kCap = 25;
constexpr int kSmall = 26;

// Body colour by cell row: a gold top, a dark band like a horizon, red towards the bottom.
constexpr uint8_t kBodyColour[17] = {191, 191, 191, 191, 191, 192, 192, 193, 194,
                                     195, 195, 196, 197, 198, 198, 197, 197};

// clang-format off
const std::vector<GlyphArt>& letterArt() {
  // Built once on first use. The order is the record order of block C, so of the 85 entries the
  // first (A) is glyph 5 and the last (ß) is glyph 89; inserting or moving an entry renumbers
  // every glyph after it.
  static const std::vector<GlyphArt> art = {
    // A..Z
    {13, kCap, 2, {"..#####..", ".##...##.", "##.....##", "##.....##", "#########", "#########",
                   "##.....##", "##.....##", "##.....##", "##.....##", "##.....##"}},
    {11, kCap, 2, {"######.", "##...##", "##...##", "##...##", "######.", "######.", "##...##",
                   "##...##", "##...##", "#######", "######."}},
    {12, kCap, 2, {".#######", "########", "##......", "##......", "##......", "##......",
                   "##......", "##......", "##......", "########", ".#######"}},
    {12, kCap, 2, {"######..", "#######.", "##...###", "##....##", "##....##", "##....##",
                   "##....##", "##....##", "##...###", "#######.", "######.."}},
    {10, kCap, 2, {"######", "######", "##....", "##....", "#####.", "#####.", "##....", "##....",
                   "##....", "######", "######"}},
    {10, kCap, 2, {"######", "######", "##....", "##....", "#####.", "#####.", "##....", "##....",
                   "##....", "##....", "##...."}},
    {13, kCap, 2, {".########", "#########", "##.......", "##.......", "##.......", "##...####",
                   "##...####", "##.....##", "##.....##", "#########", ".#######."}},
    {12, kCap, 2, {"##....##", "##....##", "##....##", "##....##", "########", "########",
                   "##....##", "##....##", "##....##", "##....##", "##....##"}},
    {7, kCap, 2, {"###", ".##", ".##", ".##", ".##", ".##", ".##", ".##", ".##", ".##", "###"}},
    {9, kCap, 2, {"...##", "...##", "...##", "...##", "...##", "...##", "...##", "...##", "##.##",
                  "#####", ".###."}},
    {12, kCap, 2, {"##....##", "##...##.", "##..##..", "##.##...", "####....", "###.....",
                   "####....", "##.##...", "##..##..", "##...##.", "##....##"}},
    {11, kCap, 2, {"##.....", "##.....", "##.....", "##.....", "##.....", "##.....", "##.....",
                   "##.....", "##.....", "#######", "#######"}},
    {13, kCap, 2, {"##.....##", "###...###", "####.####", "##.###.##", "##..#..##", "##.....##",
                   "##.....##", "##.....##", "##.....##", "##.....##", "##.....##"}},
    {12, kCap, 2, {"##....##", "###...##", "####..##", "#####.##", "##.##.##", "##.##.##",
                   "##.#####", "##..####", "##...###", "##....##", "##....##"}},
    {12, kCap, 2, {".######.", "########", "##....##", "##....##", "##....##", "##....##",
                   "##....##", "##....##", "##....##", "########", ".######."}},
    {10, kCap, 2, {"#####.", "######", "##..##", "##..##", "######", "#####.", "##....", "##....",
                   "##....", "##....", "##...."}},
    {12, kCap, 2, {".######.", "########", "##....##", "##....##", "##....##", "##....##",
                   "##....##", "##..####", "##...###", "########", ".#######"}},
    {12, kCap, 2, {"#######.", "########", "##....##", "##....##", "########", "#######.",
                   "##..##..", "##...##.", "##....##", "##....##", "##....##"}},
    {9, kCap, 2, {".####", "#####", "##...", "##...", "####.", ".####", "...##", "...##", "...##",
                  "#####", "####."}},
    {13, kCap, 2, {"#########", "#########", "...###...", "...###...", "...###...", "...###...",
                   "...###...", "...###...", "...###...", "...###...", "...###..."}},
    {12, kCap, 2, {"##....##", "##....##", "##....##", "##....##", "##....##", "##....##",
                   "##....##", "##....##", "##....##", "########", ".######."}},
    {13, kCap, 2, {"##.....##", "##.....##", "##.....##", "##.....##", ".##...##.", ".##...##.",
                   ".##...##.", "..##.##..", "..##.##..", "...###...", "...###..."}},
    {17, kCap, 2, {"##.........##", "##.........##", "##.........##", "##....#....##",
                   "##...###...##", "##...###...##", "##...###...##", "##...###...##",
                   "##...###...##", "#############", ".####...####."}},
    {14, kCap, 2, {"##......##", "##......##", ".##....##.", "..##..##..", "...####...",
                   "....##....", "...####...", "..##..##..", ".##....##.", "##......##",
                   "##......##"}},
    {13, kCap, 2, {"##.....##", "##.....##", ".##...##.", "..##.##..", "...###...", "...###...",
                   "...###...", "...###...", "...###...", "...###...", "...###..."}},
    {12, kCap, 2, {"########", "########", ".....###", "....###.", "...###..", "..###...",
                   ".###....", "###.....", "##......", "########", "########"}},
    // a..z
    {9, kSmall, 5, {"####.", "#####", "...##", ".####", "#####", "##.##", "#####", ".####"}},
    {10, kSmall, 2, {"##....", "##....", "##....", "#####.", "######", "##..##", "##..##",
                     "##..##", "##..##", "######", "#####."}},
    {9, kSmall, 5, {".####", "#####", "##...", "##...", "##...", "##...", "#####", ".####"}},
    {9, kSmall, 2, {"...##", "...##", "...##", ".####", "#####", "##.##", "##.##", "##.##",
                    "##.##", "#####", ".####"}},
    {9, kSmall, 5, {".###.", "#####", "##.##", "#####", "#####", "##...", "#####", ".####"}},
    {8, kSmall, 2, {".###", "####", "##..", "####", "####", "##..", "##..", "##..", "##..",
                    "##..", "##.."}},
    {10, kSmall, 5, {".#####", "######", "##..##", "##..##", "##..##", "######", ".#####",
                     "....##", "....##", "######", "#####."}},
    {11, kSmall, 2, {"##.....", "##.....", "##.....", "######.", "#######", "##...##",
                     "##...##", "##...##", "##...##", "##...##", "##...##"}},
    {7, kSmall, 2, {".##", ".##", "...", "###", ".##", ".##", ".##", ".##", ".##", ".##", ".##"}},
    {6, kSmall, 2, {"##", "##", "..", "##", "##", "##", "##", "##", "##", "##", "##", "##", "##",
                    "#."}},
    {11, kSmall, 2, {"##.....", "##.....", "##.....", "##...##", "##..##.", "##.##..", "####...",
                     "####...", "##.##..", "##..##.", "##...##"}},
    {7, kSmall, 2, {"##.", "##.", "##.", "##.", "##.", "##.", "##.", "##.", "##.", "###", ".##"}},
    {13, kSmall, 5, {"#######..", "########.", "##.##.##.", "##.##.##.", "##.##.##.",
                     "##.##.##.", "##.##.##.", "##.##.##."}},
    {11, kSmall, 5, {"######.", "#######", "##...##", "##...##", "##...##", "##...##",
                     "##...##", "##...##"}},
    {9, kSmall, 5, {".###.", "#####", "##.##", "##.##", "##.##", "##.##", "#####", ".###."}},
    {10, kSmall, 5, {"#####.", "######", "##..##", "##..##", "##..##", "######", "#####.",
                     "##....", "##....", "##....", "##...."}},
    {10, kSmall, 5, {".#####", "######", "##..##", "##..##", "##..##", "######", ".#####",
                     "....##", "....##", "....##", "....##"}},
    {8, kSmall, 5, {".###", "####", "##..", "##..", "##..", "##..", "##..", "##.."}},
    {7, kSmall, 5, {".##", "##.", "##.", "###", "###", ".##", ".##", "##."}},
    {7, kSmall, 3, {"##.", "##.", "###", "###", "##.", "##.", "##.", "##.", "###", ".##"}},
    {11, kSmall, 5, {"##...##", "##...##", "##...##", "##...##", "##...##", "##...##",
                     "#######", ".######"}},
    {11, kSmall, 5, {"##...##", "##...##", "##...##", ".##.##.", ".##.##.", ".##.##.", "..###..",
                     "..###.."}},
    {13, kSmall, 5, {"##.....##", "##.....##", "##..#..##", "##.###.##", "##.###.##",
                     "#########", "####.####", ".##...##."}},
    {11, kSmall, 5, {"##...##", ".##.##.", "..###..", "..###..", "..###..", ".##.##.", "##...##",
                     "##...##"}},
    {11, kSmall, 5, {"##...##", "##...##", "##...##", "##...##", "##...##", "#######",
                     ".######", ".....##", ".....##", "#######", "######."}},
    {9, kSmall, 5, {"#####", "#####", "..###", ".###.", "###..", "##...", "#####", "#####"}},
    // 0..9
    {8, kSmall, 2, {"####", "####", "#..#", "#..#", "#..#", "#..#", "#..#", "#..#", "#..#",
                    "####", "####"}},
    {7, kSmall, 2, {".##", "###", ".##", ".##", ".##", ".##", ".##", ".##", ".##", ".##", ".##"}},
    {8, kSmall, 2, {"####", "####", "...#", "...#", "####", "####", "#...", "#...", "#...",
                    "####", "####"}},
    {8, kSmall, 2, {"####", "####", "...#", "...#", "####", "####", "...#", "...#", "...#",
                    "####", "####"}},
    {8, kSmall, 2, {"#..#", "#..#", "#..#", "#..#", "####", "####", "...#", "...#", "...#",
                    "...#", "...#"}},
    {8, kSmall, 2, {"####", "####", "#...", "#...", "####", "####", "...#", "...#", "...#",
                    "####", "####"}},
    {8, kSmall, 2, {"####", "####", "#...", "#...", "####", "####", "#..#", "#..#", "#..#",
                    "####", "####"}},
    {8, kSmall, 2, {"####", "####", "...#", "...#", "...#", "...#", "...#", "...#", "...#",
                    "...#", "...#"}},
    {8, kSmall, 2, {"####", "####", "#..#", "#..#", "####", "####", "#..#", "#..#", "#..#",
                    "####", "####"}},
    {8, kSmall, 2, {"####", "####", "#..#", "#..#", "####", "####", "...#", "...#", "...#",
                    "####", "####"}},
    // the second zero, slashed
    {8, kSmall, 2, {"####", "####", "#..#", "#..#", "#.##", "#.##", "##.#", "##.#", "#..#",
                    "####", "####"}},
    // : ; , .
    {5, kSmall, 5, {"#", "#", ".", ".", ".", ".", "#", "#"}},
    {6, kSmall, 5, {"##", "##", "..", "..", "..", "..", "##", "##", ".#", "#."}},
    {6, kSmall, 11, {"##", "##", ".#", "#."}},
    {5, kSmall, 11, {"#", "#"}},
    // # ( ) ! ?
    {11, kSmall, 3, {".##.##.", ".##.##.", "#######", ".##.##.", ".##.##.", "#######",
                     ".##.##.", ".##.##."}},
    {6, kSmall, 2, {".#", ".#", "##", "#.", "#.", "#.", "#.", "#.", "#.", "#.", "#.", "##", ".#",
                    ".#"}},
    {6, kSmall, 2, {"#.", "#.", "##", ".#", ".#", ".#", ".#", ".#", ".#", ".#", ".#", "##", "#.",
                    "#."}},
    {5, kSmall, 2, {"#", "#", "#", "#", "#", "#", "#", "#", ".", "#", "#"}},
    {8, kSmall, 2, {"####", "####", "...#", "...#", "..##", "..#.", "..#.", "..#.", "....", "..#.",
                    "..#."}},
    // ' & / @ %
    {5, kSmall, 2, {"#", "#", "#"}},
    {12, kSmall, 2, {".####...", "##..##..", "##..##..", ".####...", ".###..##", "##.##.##",
                     "##..###.", "##...##.", "##..###.", ".#######", "..##..##"}},
    {8, kSmall, 2, {"...#", "...#", "..##", "..#.", "..#.", ".##.", ".#..", ".#..", "##..", "#...",
                    "#..."}},
    {14, kSmall, 2, {"..######..", ".##....##.", "##......##", "##..####.#", "##.##..#.#",
                     "##.##..#.#", "##.##..#.#", "##..#####.", "##........", ".##.......",
                     "..#######."}},
    {14, kSmall, 2, {"###.....##", "#.#....##.", "###...##..", ".....##...", "....##....",
                     "...##.....", "..##......", ".##...###.", "##....#.#.", "#.....###."}},
    // -
    {8, kSmall, 7, {"####", "####"}},
    // Ä Ö Ü
    {13, kCap, 1, {"..##.##..", ".........", "..#####..", ".##...##.", "##.....##", "#########",
                   "#########", "##.....##", "##.....##", "##.....##", "##.....##", "##.....##"}},
    {12, kCap, 1, {"..#..#..", "........", ".######.", "########", "##....##", "##....##",
                   "##....##", "##....##", "##....##", "##....##", "########", ".######."}},
    {11, kCap, 1, {".#...#.", ".......", "##...##", "##...##", "##...##", "##...##", "##...##",
                   "##...##", "##...##", "##...##", "#######", ".#####."}},
    // ä ö ü ß
    {9, kSmall, 2, {"#..#.", "#..#.", ".....", "####.", "#####", "...##", ".####", "#####",
                    "##.##", "#####", ".####"}},
    {9, kSmall, 2, {"#..#.", "#..#.", ".....", ".###.", "#####", "##.##", "##.##", "##.##",
                    "##.##", "#####", ".###."}},
    {11, kSmall, 2, {"##.##..", "##.##..", ".......", "##...##", "##...##", "##...##", "##...##",
                     "##...##", "##...##", "#######", ".######"}},
    {9, kSmall, 2, {".###.", "##.##", "##.##", "##.#.", "##.##", "##..#", "##..#", "##..#", "##.##",
                    "##.#.", "##..."}},
  };
  return art;
}

// The channel labels: "Channel" and the channel's digit, in a small bold face, 9 rows high.
const std::vector<std::vector<std::string>>& channelLetterArt() {
  // The seven letters of the word, each nine rows high. labelCell joins them with one blank column
  // after each, so the word takes 6 × 6 + 3 = 39 columns before the digit.
  static const std::vector<std::vector<std::string>> letters = {
      {".####", "#####", "##...", "##...", "##...", "##...", "##...", "#####", ".####"},
      {"##...", "##...", "##...", "####.", "#####", "##.##", "##.##", "##.##", "##.##"},
      {".....", ".....", ".....", "####.", "...##", ".####", "##.##", "##.##", ".####"},
      {".....", ".....", ".....", "####.", "#####", "##.##", "##.##", "##.##", "##.##"},
      {".....", ".....", ".....", "####.", "#####", "##.##", "##.##", "##.##", "##.##"},
      {".....", ".....", ".....", ".###.", "##.##", "#####", "##...", "##...", ".####"},
      {"##", "##", "##", "##", "##", "##", "##", "##", "##"},
  };
  return letters;
}

// The digits 1 to 4, picked by channel - 1; the 1 is four columns wide and the others five.
const std::vector<std::vector<std::string>>& labelDigitArt() {
  static const std::vector<std::vector<std::string>> digits = {
      {".##.", "###.", ".##.", ".##.", ".##.", ".##.", ".##.", ".##.", "####"},
      {".###.", "##.##", "...##", "...##", "..##.", ".##..", "##...", "##...", "#####"},
      {"####.", "...##", "...##", "####.", "...##", "...##", "...##", "##.##", ".###."},
      {"...##", "..###", ".####", "##.##", "##.##", "#####", "...##", "...##", "...##"},
  };
  return digits;
}
// clang-format on

void appendRecord(std::vector<uint8_t>& out, int width, int height,
                  const std::vector<uint8_t>& rowMajor) {
  // Writes the record header as two little-endian 16-bit values: the logo's width of 305 (131h)
  // becomes 31h, 01h. The pixels follow column by column, so rowMajor must hold width × height
  // bytes.
  out.push_back(static_cast<uint8_t>(width));
  out.push_back(static_cast<uint8_t>(width >> 8));
  out.push_back(static_cast<uint8_t>(height));
  out.push_back(static_cast<uint8_t>(height >> 8));
  // Transposes as it copies: a 2 × 2 cell with rows {a, b} and {c, d} comes out as a, c, b, d.
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) out.push_back(rowMajor[static_cast<size_t>(y * width + x)]);
}

// One letter cell: the body from the art, the outline around it, the shading by row.
std::vector<uint8_t> letterCell(const GlyphArt& g) {
  // Two passes: the first marks body pixels in a 0/1 map, and the second colours the cell from
  // that map alone.
  const int w = g.width, h = g.height;
  std::vector<uint8_t> body(static_cast<size_t>(w * h), 0);
  for (size_t r = 0; r < g.rows.size(); ++r)
    for (size_t c = 0; c < g.rows[r].size(); ++c)
      if (g.rows[r][c] == '#') body[(g.firstRow + r) * w + 2 + c] = 1;
  // The outline test reads body, not cell, so a pixel already coloured as outline never counts as
  // a neighbour and the outline stays one pixel thick.
  std::vector<uint8_t> cell(body.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (body[y * w + x]) {
        // Shading depends on the cell row only; rows past 16 take the last entry, 197. Row 2 of
        // 'A' gets 191.
        cell[y * w + x] = kBodyColour[std::min(y, 16)];
        continue;
      }
      bool edge = false;
      // Any of the eight neighbours, diagonals included, makes an empty pixel an edge, while
      // neighbours outside the cell count as empty. Above the top of 'A' (columns 4..8 of row 2)
      // the outline covers columns 3..9 of row 1.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          int nx = x + dx, ny = y + dy;
          if (nx >= 0 && nx < w && ny >= 0 && ny < h && body[ny * w + nx]) edge = true;
        }
      if (edge) cell[y * w + x] = glyph::kOutline;
    }
  }
  return cell;
}

// A label: the word in a wave of ten colours from top to bottom, a shadow one pixel down right.
std::vector<uint8_t> labelCell(int channel) {
  // Joins the word and the digit into one text block, centres it in the 57 × 21 cell with a pixel
  // to spare on the right and at the bottom for the shadow, then colours body and shadow.
  const int w = glyph::kLabelWidth, h = glyph::kLabelHeight;
  // Neighbouring channels get different waves: 171..180 for channels 1 and 3, 161..170 for
  // channels 2 and 4.
  const uint8_t waveBase = (channel == 1 || channel == 3) ? 171 : 161;
  std::vector<std::string> rows(9);
  for (const auto& letter : channelLetterArt())
    for (size_t r = 0; r < rows.size(); ++r) rows[r] += letter[r] + ".";
  const auto& digit = labelDigitArt()[channel - 1];
  for (size_t r = 0; r < rows.size(); ++r) rows[r] += "." + digit[r];
  // textWidth is the longest row: 44 columns with the four-wide 1, 45 with the other digits.
  size_t textWidth = 0;
  for (const auto& row : rows) textWidth = std::max(textWidth, row.size());
  // The subtracted 1 reserves the shadow's column and row. For channel 2, left = (57 - 1 - 45) / 2
  // = 5 and top = (21 - 1 - 9) / 2 = 5, so the text fills columns 5..49 and rows 5..13, and the
  // shadow reaches column 50 and row 14.
  const int left = (w - 1 - static_cast<int>(textWidth)) / 2;
  const int top = (h - 1 - static_cast<int>(rows.size())) / 2;
  std::vector<uint8_t> cell(static_cast<size_t>(w * h), 0);
  // isBody answers false outside the text, so the loop below can probe one row and one column
  // beyond each edge.
  auto isBody = [&](int r, int c) {
    return r >= 0 && r < static_cast<int>(rows.size()) && c >= 0 &&
           c < static_cast<int>(rows[r].size()) && rows[r][c] == '#';
  };
  // The loop runs from -1 to one past the text so that the shadow of the last row and column, one
  // pixel down and right, gets drawn; positions at -1 never hold body or shadow.
  for (int r = -1; r <= static_cast<int>(rows.size()); ++r)
    for (int c = -1; c <= static_cast<int>(textWidth); ++c) {
      uint8_t v = 0;
      // Row r takes waveBase + (r + 1) % 10, so the nine rows give waveBase + 1 .. waveBase + 9:
      // channel 2 runs from 162 at the top to 170 at the bottom. Body wins over shadow where both
      // apply.
      if (isBody(r, c))
        v = static_cast<uint8_t>(waveBase + (r + 1) % 10);
      else if (isBody(r - 1, c - 1))
        v = glyph::kLabelShadow;
      // Only body and shadow pixels are written, so the probes at -1 never index the cell.
      if (v) cell[(top + r) * w + left + c] = v;
    }
  return cell;
}

// --- The logo: "PELZO" drawn from stroke skeletons ---

struct Segment {
  double x1, y1, x2, y2;
};

// Projects the point onto the segment, clamps the projection to the segment's ends and measures to
// that nearest point; a zero-length segment measures to its first end. For (0,0)–(10,0) and the
// point (15,3), t = 1.5 clamps to 1 and the distance is √34 ≈ 5.83.
double distanceToSegment(double px, double py, const Segment& s) {
  double vx = s.x2 - s.x1, vy = s.y2 - s.y1;
  double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((px - s.x1) * vx + (py - s.y1) * vy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  double dx = px - (s.x1 + t * vx), dy = py - (s.y1 + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

// An arc as short segments: centre, radii, angles in degrees (0 = right, 90 = down).
void addArc(std::vector<Segment>& out, double cx, double cy, double rx, double ry, double from,
            double to) {
  // Each arc becomes 24 chords whatever its span. The angle i/24 of the way from `from` to `to`
  // starts chord i and ends chord i - 1, so the chords join.
  const int steps = 24;
  const double k = 3.14159265358979323846 / 180;
  for (int i = 0; i < steps; ++i) {
    double a = (from + (to - from) * i / steps) * k, b = (from + (to - from) * (i + 1) / steps) * k;
    out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a), cx + rx * std::cos(b),
                   cy + ry * std::sin(b)});
  }
}

// Letter skeletons in a box 40 wide and 54 high, placed at (ox, oy).
std::vector<Segment> logoLetter(char c, double ox, double oy) {
  // Any character other than P, E, L, Z and O yields no segments and so draws nothing.
  std::vector<Segment> s;
  auto line = [&](double x1, double y1, double x2, double y2) {
    s.push_back({ox + x1, oy + y1, ox + x2, oy + y2});
  };
  auto arc = [&](double cx, double cy, double rx, double ry, double a, double b) {
    addArc(s, ox + cx, oy + cy, rx, ry, a, b);
  };
  switch (c) {
    case 'P':
      line(0, 0, 0, 54);
      line(0, 0, 24, 0);
      line(0, 30, 24, 30);
      // The bowl runs from (24, 0) at -90° through (39, 15) at 0° to (24, 30) at 90°, joining the
      // ends of the top and middle bars.
      arc(24, 15, 15, 15, -90, 90);
      break;
    case 'E':
      line(0, 0, 0, 54);
      line(0, 0, 36, 0);
      line(0, 27, 28, 27);
      line(0, 54, 36, 54);
      break;
    case 'L':
      line(0, 0, 0, 54);
      line(0, 54, 36, 54);
      break;
    case 'Z':
      line(0, 0, 38, 0);
      line(38, 0, 0, 54);
      line(0, 54, 38, 54);
      break;
    case 'O':
      // The O is one ellipse filling the whole 40 × 54 box.
      arc(20, 27, 20, 27, 0, 360);
      break;
  }
  return s;
}

std::vector<uint8_t> logoCell() {
  // Works from a distance field: each pixel's distance from its centre to the nearest stroke
  // skeleton decides whether it is face, outline or empty, and which letter's wave colours it; the
  // extrusion reads the same field shifted.
  const int w = glyph::kLogoWidth, h = glyph::kLogoHeight;
  const double stroke = 5.2;   // half the stroke width of the letters
  const double outline = 2.0;  // black edge around each stroke
  const int depth = 4;         // the letters' extrusion down and right
  struct Placed {
    char c;
    double x;
    uint8_t wave;
  };
  // P and Z share the wave from 161, E and O the one from 171, and L alone has 181, so
  // neighbouring letters always differ.
  const Placed word[] = {
      {'P', 20, 161}, {'E', 80, 171}, {'L', 138, 181}, {'Z', 190, 161}, {'O', 250, 171}};
  const double top = 11;
  // Every pixel starts far from everything. The nearest segment sets both its distance and the
  // wave of the letter that segment belongs to.
  std::vector<double> dist(static_cast<size_t>(w * h), 1e9);
  std::vector<uint8_t> waveOf(static_cast<size_t>(w * h), 0);
  // The word has 60 segments (27 for P, of which 24 are the bowl, 4 for E, 2 for L, 3 for Z and 24
  // for O), each scanned over 24,705 pixels: about 1.5 million distance evaluations, done once
  // when the font is built.
  for (const Placed& p : word) {
    for (const Segment& seg : logoLetter(p.c, p.x, top)) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double d = distanceToSegment(x + 0.5, y + 0.5, seg);
          size_t i = static_cast<size_t>(y * w + x);
          if (d < dist[i]) {
            dist[i] = d;
            waveOf[i] = p.wave;
          }
        }
    }
  }
  std::vector<uint8_t> cell(static_cast<size_t>(w * h), 0);
  // Extrusion first, then the outlined faces over it.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 1; k <= depth; ++k) {
        // A pixel becomes extrusion, colour 160, when any of the four pixels up and to the left of
        // it on the diagonal, at offsets 1..4, lies inside the outlined stroke. This is the
        // outlined letters shifted 1 to 4 pixels down and right.
        int sx = x - k, sy = y - k;
        if (sx >= 0 && sy >= 0 && dist[sy * w + sx] < stroke + outline) cell[y * w + x] = 160;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y * w + x);
      // Faces and outlines overwrite the extrusion. A pixel closer than 5.2 to a skeleton is face
      // (strokes about 10.4 wide), from 5.2 up to 7.2 it is outline, and further out the extrusion
      // stays.
      if (dist[i] < stroke) {
        // Diagonal bands through the letter's wave: a sheen that runs across the face.
        int band = ((x + 2 * y) / 5 + static_cast<int>(dist[i] * 0.8)) % 10;
        // The tenth entry of a wave repeats the fifth; it keeps the logo inside 161..189.
        if (band == 9) band = 4;
        cell[i] = static_cast<uint8_t>(waveOf[i] + band);
      } else if (dist[i] < stroke + outline) {
        cell[i] = glyph::kLogoOutline;
      }
    }
  // The last columns stay clear: the logo is drawn at x 17 and must not run past x 319.
  for (int y = 0; y < h; ++y)
    for (int x = 300; x < w; ++x) cell[y * w + x] = 0;
  return cell;
}

// Lays the blocks end to end and records where each starts: block B at 4 + 305 × 81 = 24,709
// bytes, and block C at 24,709 + 4 × (4 + 57 × 21) = 29,513, after the labels of channels 1 to 4
// in order.
FontBlocks buildFontBlocks() {
  FontBlocks f;
  f.blockA = 0;
  appendRecord(f.bytes, glyph::kLogoWidth, glyph::kLogoHeight, logoCell());
  f.blockB = f.bytes.size();
  for (int channel = 1; channel <= 4; ++channel)
    appendRecord(f.bytes, glyph::kLabelWidth, glyph::kLabelHeight, labelCell(channel));
  f.blockC = f.bytes.size();
  for (const GlyphArt& g : letterArt()) appendRecord(f.bytes, g.width, g.height, letterCell(g));
  return f;
}

}  // namespace

// A function-local static, built on the first call and shared by reference afterwards; the first
// call pays for the logo's distance field.
const FontBlocks& fontBlocks() {
  static const FontBlocks blocks = buildFontBlocks();
  return blocks;
}

}  // namespace pelzo
