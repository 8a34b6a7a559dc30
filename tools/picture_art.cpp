// Paints the player's background picture: the split panel, the main page and the instrument
// page, in indices of the program's fixed palette. Every live element of the display has its
// place here: the scope windows in overlay colours, the analyzer rows in the colours the
// analyzer restores, troughs for the level bars and windows for the digits.
#include "tools/picture_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"

namespace pelzo::art {
namespace {

constexpr int kPage = 96;          // first row of the main page
constexpr int kInstruments = 336;  // first row of the instrument page

// Palette landmarks.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kGreyDark = 135, kGreyLight = 158;
constexpr uint8_t kShadow = 159;
constexpr uint8_t kBlueRamp = 201;  // 201..220, dark blue to violet
constexpr uint8_t kScopeDark = 225, kScopeLight = 226;
constexpr uint8_t kUnlitSegment = 27;
constexpr uint8_t kTimeDigits = 13;

class Canvas {
 public:
  Canvas() : px_(static_cast<size_t>(kWidth * kRows), 0) {}
  void set(int x, int y, uint8_t c) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kRows) px_[static_cast<size_t>(y * kWidth + x)] = c;
  }
  uint8_t get(int x, int y) const { return px_[static_cast<size_t>(y * kWidth + x)]; }
  void fill(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y, c);
  }
  std::vector<uint8_t>& pixels() { return px_; }

 private:
  std::vector<uint8_t> px_;
};

// Grey of brightness 0..1 from the grey ramp.
uint8_t grey(double level) {
  return static_cast<uint8_t>(kGreyDark + std::clamp(level, 0.0, 1.0) * (kGreyLight - kGreyDark) +
                              0.5);
}

// Ordered dither between two neighbouring ramp entries.
uint8_t dithered(double value, int x, int y) {
  static constexpr int kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  int base = static_cast<int>(value);
  double frac = value - base;
  return static_cast<uint8_t>(base + (frac * 16 > kBayer[y & 3][x & 3] + 0.5 ? 1 : 0));
}

// The backdrop: a dark blue gradient with a faint diagonal weave.
void backdrop(Canvas& c, int top, int bottom, double from, double to) {
  for (int y = top; y <= bottom; ++y) {
    double t = static_cast<double>(y - top) / std::max(1, bottom - top);
    double v = from + (to - from) * t;
    for (int x = 0; x < kWidth; ++x) {
      double weave = ((x + y) % 12 == 0 || (x - y + 600) % 12 == 0) ? 0.8 : 0.0;
      c.set(x, y, dithered(kBlueRamp + v + weave, x, y));
    }
  }
}

// A metal frame `width` pixels wide around the rectangle, lit from the top left.
void frame(Canvas& c, int x0, int y0, int x1, int y1, int width, bool raised = true) {
  for (int k = 0; k < width; ++k) {
    int ax = x0 - width + k, ay = y0 - width + k, bx = x1 + width - k, by = y1 + width - k;
    double t = width == 1 ? 0.5 : static_cast<double>(k) / (width - 1);
    double light = raised ? 1.0 - 0.35 * t : 0.25 + 0.2 * t;
    double dark = raised ? 0.15 + 0.3 * t : 0.9 - 0.3 * t;
    for (int x = ax; x <= bx; ++x) {
      c.set(x, ay, grey(light));
      c.set(x, by, grey(dark));
    }
    for (int y = ay; y <= by; ++y) {
      c.set(ax, y, grey(light * 0.9));
      c.set(bx, y, grey(dark));
    }
    c.set(bx, ay, grey(0.5));
    c.set(ax, by, grey(0.5));
  }
}

// A dark recessed panel with a metal rim and a thin black lip inside.
void inset(Canvas& c, int x0, int y0, int x1, int y1, int rim = 2) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double t = static_cast<double>(y - y0) / std::max(1, y1 - y0);
      c.set(x, y, dithered(kBlueRamp + 1.5 + 3.0 * (1 - t), x, y));
    }
  for (int x = x0; x <= x1; ++x) c.set(x, y0, kBlack);
  for (int y = y0; y <= y1; ++y) c.set(x0, y, kBlack);
  frame(c, x0, y0, x1, y1, rim, false);
}

// A tiny 3 x 5 face for the small captions.
void caption(Canvas& c, int x, int y, std::string_view text, uint8_t colour) {
  auto rows = [](char ch) -> std::array<const char*, 5> {
    switch (ch) {
      case 'A':
        return {".#.", "#.#", "###", "#.#", "#.#"};
      case 'C':
        return {"###", "#..", "#..", "#..", "###"};
      case 'E':
        return {"###", "#..", "##.", "#..", "###"};
      case 'I':
        return {"###", ".#.", ".#.", ".#.", "###"};
      case 'L':
        return {"#..", "#..", "#..", "#..", "###"};
      case 'M':
        return {"#.#", "###", "#.#", "#.#", "#.#"};
      case 'O':
        return {"###", "#.#", "#.#", "#.#", "###"};
      case 'P':
        return {"##.", "#.#", "##.", "#..", "#.."};
      case 'R':
        return {"##.", "#.#", "##.", "#.#", "#.#"};
      case 'S':
        return {"###", "#..", "###", "..#", "###"};
      case 'T':
        return {"###", ".#.", ".#.", ".#.", ".#."};
      case 'U':
        return {"#.#", "#.#", "#.#", "#.#", "###"};
      case 'V':
        return {"#.#", "#.#", "#.#", "#.#", ".#."};
      case 'W':
        return {"#.#", "#.#", "#.#", "###", "#.#"};
      case 'X':
        return {"#.#", "#.#", ".#.", "#.#", "#.#"};
      default:
        return {"...", "...", "...", "...", "..."};
    }
  };
  for (char ch : text) {
    auto r = rows(ch);
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (r[static_cast<size_t>(row)][col] == '#') {
          c.set(x + col + 1, y + row + 1, kShadow);
          c.set(x + col, y + row, colour);
        }
    x += 4;
  }
}

// A scope window: overlay greys with a faint grid; the traces draw only here.
void scopeWindow(Canvas& c, int x0, int y0, int x1, int y1) {
  int midY = (y0 + y1) / 2;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      bool gridRow = (y - y0) % 8 == 0 && (x - x0) % 3 == 0;
      bool gridColumn = (x - x0) % 15 == 0 && (y - y0) % 3 == 0;
      bool axis = y == midY && (x - x0) % 2 == 0;
      c.set(x, y, (gridRow || gridColumn || axis) ? kScopeLight : kScopeDark);
    }
}

// A horizontal bar shaded like chrome with a colour wave of ten entries.
void copperBar(Canvas& c, int y0, int height, uint8_t wave) {
  for (int k = 0; k < height; ++k) {
    int idx = (k * 10 / height + 1) % 10;
    for (int x = 0; x < kWidth; ++x) c.set(x, y0 + k, static_cast<uint8_t>(wave + idx));
  }
}

void levelTrough(Canvas& c, int x, int row) {
  // The bar fills pixels 0..2 of each group of four; pixel 3 stays black between segments.
  inset(c, x - 2, row - 2, x + 121, row + 5, 1);
  c.fill(x - 1, row - 1, x + 120, row + 4, kBlack);
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 30; ++s)
      for (int p = 0; p < 3; ++p) c.set(x + 4 * s + p, row + k, kUnlitSegment);
}

void digitWindow(Canvas& c, int x0, int x1, int y0, int y1) {
  inset(c, x0, y0, x1, y1, 2);
  c.fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, kBlack);
}

// Text through the program's own font, drawn into the canvas.
class Writer {
 public:
  explicit Writer(Canvas& canvas) : modeX_(machine_), graphics_(machine_, modeX_) {
    modeX_.putPixel = [&canvas](int16_t x, int16_t y, uint8_t colour) { canvas.set(x, y, colour); };
  }
  void text(int x, int y, std::string_view s) {
    graphics_.drawText(static_cast<int16_t>(x), static_cast<int16_t>(y), s);
  }
  void tinted(int x, int y, std::string_view s, uint8_t colour) {
    graphics_.drawTextTinted(static_cast<int16_t>(x), static_cast<int16_t>(y), s, colour);
  }

 private:
  pc::Machine machine_;
  ModeX modeX_;
  Graphics graphics_;
};

void paintSplitPanel(Canvas& c, Writer& w) {
  backdrop(c, 0, 95, 2, 9);
  // Mix scope window x 4..84, rows 15..78.
  frame(c, 4, 15, 84, 78, 3);
  scopeWindow(c, 4, 15, 84, 78);
  caption(c, 38, 6, "MIX", kGreyLight);
  // The panel's upper edge, which rolls up over the scopes when the panel opens.
  for (int x = 0; x < kWidth; ++x) {
    c.set(x, 0, grey(0.95));
    c.set(x, 1, grey(0.6));
    c.set(x, 2, kBlack);
  }
  // Analyzer: bars stand on row 78 between x 105 and 311; the rows carry the colours the
  // analyzer restores, the pixel left of each bar a shade darker.
  const auto background = Screens::computeSpectrumBackground();
  const int ax0 = 100, ax1 = 315, ay0 = 26, ay1 = 82;
  frame(c, ax0, ay0, ax1, ay1, 3);
  for (int y = ay0; y <= ay1; ++y)
    for (int x = ax0; x <= ax1; ++x) {
      uint8_t v = background[static_cast<size_t>(y)];
      c.set(x, y, (x % 4 == 0) ? static_cast<uint8_t>(std::max(231, v - 4)) : v);
    }
  w.text(101, 5, "(un)Realtime Spectrum Analyzer");
  // Base line under the bars.
  for (int x = ax0; x <= ax1; ++x) c.set(x, 79, x % 4 == 0 ? kBlack : grey(0.55));
  copperBar(c, 88, 5, 171);
}

void paintMainPage(Canvas& c, Writer& w) {
  const int t = kPage;
  backdrop(c, t, t + 239, 3, 12);

  // Title bar.
  c.fill(0, t, 319, t + 14, kBlack);
  for (int y = t; y <= t + 14; ++y)
    for (int x = 0; x < kWidth; ++x) c.set(x, y, dithered(kBlueRamp + 8.0 - 0.5 * (y - t), x, y));
  for (int x = 0; x < kWidth; ++x) {
    c.set(x, t + 15, grey(0.9 - 0.5 * std::abs((x % 112) - 56) / 56.0));
    c.set(x, t + 16, kBlack);
  }

  // Level bars: labels above the top pair and below the bottom pair, a badge between them.
  levelTrough(c, 20, t + 32);
  levelTrough(c, 180, t + 32);
  levelTrough(c, 20, t + 44);
  levelTrough(c, 180, t + 44);
  w.text(15, t + 12, "\x01");
  w.text(175, t + 12, "\x02");
  w.text(15, t + 46, "\x04");
  w.text(175, t + 46, "\x03");
  for (int y = t + 31; y <= t + 48; ++y)
    for (int x = 148; x <= 171; ++x)
      c.set(x, y, static_cast<uint8_t>(171 + ((y - t - 31) * 10 / 18 + 1) % 10));
  frame(c, 148, t + 31, 171, t + 48, 2);
  // Four lamps in the places of the four bars, in the colours of their labels.
  const std::pair<int, int> lamps[] = {{153, t + 34}, {163, t + 34}, {153, t + 42}, {163, t + 42}};
  const uint8_t lampWave[] = {171, 161, 161, 171};
  for (int k = 0; k < 4; ++k) {
    auto [lx, ly] = lamps[k];
    c.fill(lx - 1, ly - 1, lx + 4, ly + 3, kBlack);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        c.set(lx + x, ly + y, static_cast<uint8_t>(lampWave[k] + (y == 0 ? 1 : y == 1 ? 3 : 6)));
  }

  // Card line (text on row 65 from x 127 or 150).
  inset(c, 6, t + 63, 313, t + 81, 2);
  for (int x = 12; x < 118; ++x) {
    double phase = (x - 12) / 106.0 * 6.28318 * 2.5;
    int y = t + 72 + static_cast<int>(6 * std::sin(phase) * std::exp(-(x - 12) / 90.0));
    c.set(x, y, 172);
    c.set(x, y + 1, 176);
  }

  copperBar(c, t + 87, 10, 171);
  for (int x = 0; x < kWidth; ++x) {
    c.set(x, t + 86, kBlack);
    c.set(x, t + 97, kBlack);
  }

  // Module title and statistics, digit windows on the right.
  inset(c, 3, t + 103, 316, t + 139, 2);
  digitWindow(c, 206, 248, t + 122, t + 138);
  digitWindow(c, 256, 284, t + 122, t + 138);
  digitWindow(c, 288, 312, t + 122, t + 138);
  for (int dy : {3, 4, 7, 8}) {  // the colon between minutes and seconds
    c.set(227, t + 124 + dy, kTimeDigits);
    c.set(228, t + 124 + dy, kTimeDigits);
  }
  caption(c, 220, t + 143, "TIME", kGreyLight);
  caption(c, 265, t + 143, "POS", kGreyLight);
  caption(c, 294, t + 143, "ROW", kGreyLight);

  // The four channel scopes: top band channels 1 and 2, bottom band channels 4 and 3.
  for (int band : {155, 199})
    for (int x0 : {4, 164}) {
      frame(c, x0, t + band, x0 + 150, t + band + 32, 3);
      scopeWindow(c, x0, t + band, x0 + 150, t + band + 32);
    }
  for (int x = 0; x < kWidth; ++x) c.set(x, t + 239, grey(0.3));
}

void paintInstrumentPage(Canvas& c, Writer& w) {
  const int t = kInstruments;
  backdrop(c, t, t + 239, 2, 8);
  // A band behind every other entry of each column so the eye can follow a row.
  for (int i = 0; i < 16; ++i) {
    if (i % 2) continue;
    for (int y = t + 15 * i; y < t + 15 * i + 15 && y <= t + 239; ++y)
      for (int x = 0; x < kWidth; ++x)
        c.set(x, y, static_cast<uint8_t>(std::min<int>(c.get(x, y) + 2, 220)));
  }
  // The column divider.
  // Left names are cut at x 159 and the right numbers start past it: the divider's column.
  for (int y = t; y <= t + 239; ++y) c.set(159, y, grey(0.75));
  // The left column starts one entry down: its first row holds the page's heading.
  for (int y = t; y <= t + 13; ++y)
    for (int x = 0; x < 159; ++x) c.set(x, y, dithered(kBlueRamp + 10.0 - 0.6 * (y - t), x, y));
  for (int x = 0; x < 159; ++x) c.set(x, t + 14, grey(0.8 - 0.4 * x / 159.0));
  w.tinted(4, t, "Instruments", 223);
}

}  // namespace

std::vector<uint8_t> paintPicture() {
  Canvas canvas;
  Writer writer(canvas);
  paintSplitPanel(canvas, writer);
  paintMainPage(canvas, writer);
  paintInstrumentPage(canvas, writer);
  return canvas.pixels();
}

std::vector<uint8_t> toPlanes(const std::vector<uint8_t>& chunky) {
  std::vector<uint8_t> planes(static_cast<size_t>(4 * kRows * 80));
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < kRows; ++y)
      for (int k = 0; k < 80; ++k)
        planes[static_cast<size_t>(p * kRows * 80 + y * 80 + k)] =
            chunky[static_cast<size_t>(y * kWidth + 4 * k + p)];
  return planes;
}

}  // namespace pelzo::art
