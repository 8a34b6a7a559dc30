/*
 * Programs the VGA for the unchained 320 x 240 screen and gives the rest of the display its
 * primitives: pixels, lines, retrace waits, split line, start address and palette entries. Every
 * register access goes through the machine's CPU port calls; an indexed register is reached by
 * writing its index, then reading or writing the port one above. Pixels are stored straight into
 * the video segment, and the plane they land in is whatever the map mask last held, so `putPixel`
 * selects the plane for each pixel while `putPixelSelectedPlane` relies on the caller having
 * selected it.
 */
#include "program/display/mode_x.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "program/common/pc_ports.h"
#include "program/display/palette.h"

namespace pelzo {

int nearestAwayFromZero(double v) {
  return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

ModeX::ModeX(pc::Machine& machine) : machine_(machine) {
  // Each pixel drawn through putPixel, drawLine's included, rewrites the map mask first.
  putPixel = [this](int16_t x, int16_t y, uint8_t colour) { planePixel(x, y, colour); };
}

uint8_t ModeX::readIndexed(uint16_t indexPort, uint8_t index) {
  machine_.cpu.out(indexPort, index);
  // The index stays selected afterwards, so callers such as setSplitLine can write a modified
  // value straight to the data port.
  return machine_.cpu.in(static_cast<uint16_t>(indexPort + 1));
}

void ModeX::writeIndexed(uint16_t indexPort, uint8_t index, uint8_t value) {
  machine_.cpu.out(indexPort, index);
  machine_.cpu.out(static_cast<uint16_t>(indexPort + 1), value);
}

void ModeX::selectPlanes(uint8_t mask) {
  writeIndexed(vga::kSequencerIndex, vga::kMapMask, mask);
}

void ModeX::setModeX() {
  pc::Cpu& cpu = machine_.cpu;
  waitVerticalRetrace();
  pc::Regs regs;
  regs.ax = io::kSetGraphicsMode;
  cpu.interrupt(io::kVideoService, regs);
  waitVerticalRetrace();

  // Blank the screen while the DAC goes black.
  uint8_t clocking = readIndexed(vga::kSequencerIndex, vga::kClockingMode);
  // Writes the data port directly, relying on readIndexed having left the clocking-mode index
  // selected.
  cpu.out(vga::kSequencerData, clocking | vga::kScreenOff);
  cpu.out(vga::kDacWriteIndex, 0);
  // 768 bytes set all three components of the 256 entries to zero, since the DAC write index
  // advances after each triple.
  for (int i = 0; i < 768; ++i) cpu.out(vga::kDacData, 0);
  clocking = readIndexed(vga::kSequencerIndex, vga::kClockingMode);
  // The display comes back on with every DAC entry black.
  cpu.out(vga::kSequencerData, clocking & ~vga::kScreenOff);

  writeIndexed(vga::kSequencerIndex, vga::kMemoryMode, 0x06);  // chain-4 off
  writeIndexed(vga::kSequencerIndex, vga::kReset, 0x01);       // synchronous reset
  // The misc output register is written while the sequencer is held in reset, and reset is
  // released with 03h only afterwards.
  cpu.out(vga::kMiscOutput, 0xE3);
  writeIndexed(vga::kSequencerIndex, vga::kReset, 0x03);

  uint8_t protect = readIndexed(vga::kCrtcIndex, vga::kVerticalRetraceEnd);
  // Clearing write protect lets the table reach registers 0..7; the table writes those before
  // kVerticalRetraceEnd, whose new value 0xAC has bit 7 set again.
  cpu.out(vga::kCrtcData, protect & ~vga::kWriteProtect);
  // 480 scan lines of 240 doubled rows, byte mode.
  static constexpr uint8_t kCrtc[][2] = {
      {vga::kVerticalTotal, 0x0D},      {vga::kOverflow, 0x3E},
      {vga::kMaxScanLine, 0x41},        {vga::kVerticalRetraceStart, 0xEA},
      {vga::kVerticalRetraceEnd, 0xAC}, {vga::kVerticalDisplayEnd, 0xDF},
      {vga::kUnderlineLocation, 0x00},  {vga::kStartVerticalBlank, 0xE7},
      {vga::kEndVerticalBlank, 0x06},   {vga::kModeControl, 0xE3}};
  for (const auto& r : kCrtc) writeIndexed(vga::kCrtcIndex, r[0], r[1]);

  // With all four planes enabled, the single 64 KiB fill clears every plane of the video segment.
  selectPlanes(0x0F);
  machine_.memory.fill(pc::FarPtr{screen::kVideoSegment, 0}, 0, 65536);
}

void ModeX::waitVerticalRetrace() {
  // First waits out any retrace already in progress, so the return marks the start of a retrace
  // rather than a point inside one.
  while (machine_.cpu.in(vga::kInputStatus)&vga::kVerticalRetrace) {
  }
  while (!(machine_.cpu.in(vga::kInputStatus)&vga::kVerticalRetrace)) {
  }
}

void ModeX::planePixel(int16_t x, int16_t y, uint8_t colour) {
  // Pixel x lies in plane x & 3: for x = 6 the mask is 1 << 2 = 04h.
  selectPlanes(static_cast<uint8_t>(1 << (x & 3)));
  putPixelSelectedPlane(x, y, colour);
}

void ModeX::putPixelSelectedPlane(int16_t x, int16_t y, uint8_t colour) {
  // No clipping: the offset wraps within the video segment as a 16-bit address does.
  uint16_t offset = static_cast<uint16_t>((x >> 2) + screen::kBytesPerRow * y);
  machine_.memory.write8(pc::FarPtr{screen::kVideoSegment, offset}, colour);
}

void ModeX::drawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
  int dx = std::abs(x1 - x2);
  int dy = std::abs(y1 - y2);
  int x, y, ystep;
  // Starts at the end with the smaller x, or at the second end when the x values are equal; ystep
  // points toward the other end.
  if (x1 < x2) {
    x = x1, y = y1, ystep = y1 > y2 ? -1 : 1;
  } else {
    x = x2, y = y2, ystep = y2 > y1 ? -1 : 1;
  }
  // n steps along the longer axis plus the start pixel. For (0,0) to (4,2): dx 4, dy 2, err 2; the
  // pixels are (0,0), (1,1), (2,1), (3,2), (4,2).
  int n = std::max(dx, dy);
  int err = n / 2;
  putPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), colour);
  for (int i = 0; i < n; ++i) {
    if (err < dx) {
      err += dy;
      ++x;
    }
    if (err >= dx) {
      err -= dx;
      y += ystep;
    }
    putPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), colour);
  }
}

void ModeX::setSplitLine(uint16_t line) {
  // The ten-bit line compare is spread over three registers. For 480 = 1E0h, line >> 4 puts bit 8
  // into overflow bit 4 (set), line >> 3 puts bit 9 into max scan line bit 6 (clear), and E0h goes
  // to the line compare register; the other bits of the first two are kept.
  uint8_t overflow = readIndexed(vga::kCrtcIndex, vga::kOverflow);
  overflow = static_cast<uint8_t>((overflow & ~vga::kLineCompareBit8) |
                                  ((line >> 4) & vga::kLineCompareBit8));
  machine_.cpu.out(vga::kCrtcData, overflow);
  uint8_t maxScan = readIndexed(vga::kCrtcIndex, vga::kMaxScanLine);
  maxScan = static_cast<uint8_t>((maxScan & ~vga::kLineCompareBit9) |
                                 ((line >> 3) & vga::kLineCompareBit9));
  machine_.cpu.out(vga::kCrtcData, maxScan);
  writeIndexed(vga::kCrtcIndex, vga::kLineCompare, static_cast<uint8_t>(line));
}

void ModeX::setStartAddress(uint16_t offset) {
  // The offset counts bytes per plane, so 80 * 96 = 7680 starts the display at video row 96.
  writeIndexed(vga::kCrtcIndex, vga::kStartAddressLow, static_cast<uint8_t>(offset));
  writeIndexed(vga::kCrtcIndex, vga::kStartAddressHigh, static_cast<uint8_t>(offset >> 8));
}

void ModeX::setDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  machine_.cpu.out(vga::kDacWriteIndex, index);
  machine_.cpu.out(vga::kDacData, red);
  machine_.cpu.out(vga::kDacData, green);
  machine_.cpu.out(vga::kDacData, blue);
}

void ModeX::setPaletteEntry(uint8_t index, int16_t red, int16_t green, int16_t blue) {
  // Clamps to the DAC's 0..63, so glyph entry 191's 55 + 15 = 70 is stored as 63.
  auto clamp = [](int16_t c) { return static_cast<uint8_t>(c > 63 ? 63 : c < 0 ? 0 : c); };
  setDacEntry(index, clamp(red), clamp(green), clamp(blue));
}

namespace {
int16_t wave(int k) {
  // One sine period over k = 1..10, amplitude 15: k = 2 gives 14 (15 * 0.951), and k = 5 and 10
  // give 0.
  return static_cast<int16_t>(nearestAwayFromZero(15 * std::sin(k * std::numbers::pi / 5)));
}
}  // namespace

void ModeX::buildPalette() {
  auto set = [this](int i, int r, int g, int b) {
    setPaletteEntry(static_cast<uint8_t>(i), static_cast<int16_t>(r), static_cast<int16_t>(g),
                    static_cast<int16_t>(b));
  };
  set(10, 0, 0, 0);
  set(11, 60, 45, 0);
  set(12, 60, 0, 0);
  set(13, 10, 50, 10);
  set(18, 0, 0, 2);
  set(19, 20, 0, 0);
  for (int i = 20; i <= 40; ++i) set(i, 0, i - 20, 0);
  for (int i = 41; i <= 50; ++i) set(i, 0, 4 * (i - 41) + 20, 0);
  // Red rises from 0 to 54 while green falls from 60 to 6.
  for (int i = 51; i <= 78; ++i) set(i, 2 * (i - 51), 60 - 2 * (i - 51), 0);
  for (int i = 79; i <= 86; ++i) set(i, (i - 79) / 3 + 50, i - 79, i - 79);
  for (int i = 101; i <= 134; ++i) {
    bool odd = i & 1;
    set(i, odd ? 62 : 60, 40 - (i - 101) + (odd ? 2 : 0), 0);
  }
  // The grey reaches 63 at entry 159 and stays clamped; the calls after this loop overwrite
  // 159..189, so they must come after it.
  for (int i = 135; i <= 189; ++i)
    set(i, 2 * (i - 135) + 15, 2 * (i - 135) + 15, 2 * (i - 135) + 15);
  set(159, 15, 10, 5);
  set(160, 0, 0, 0);
  for (int i = 161; i <= 170; ++i) set(i, 50 + wave(i - 160), 0, 0);
  for (int i = 171; i <= 180; ++i) set(i, 50 + wave(i - 170), 40 + wave(i - 170), 0);
  for (int i = 181; i <= 190; ++i) set(i, 0, 40 + wave(i - 180), 0);
  // Red (i - 200) / 3 in integer division and blue i - 200: entry 220 gives red 6 and blue 20.
  for (int i = 201; i <= 220; ++i) set(i, (i - 200) / 3, 0, i - 200);
  set(palette::kRed, 63, 0, 0);
  set(palette::kAmber, 63, 50, 0);
  set(palette::kGreen, 0, 50, 0);
  set(palette::kSteelBlue, 20, 20, 60);
  set(225, 20, 20, 20);
  set(226, 45, 45, 45);
  set(palette::kBrightGreen, 0, 63, 0);
  for (int i = 231; i <= 250; ++i) set(i, (i - 230) / 3, 0, i - 230);
}

void ModeX::setGlyphBodyColours() {
  const double halfPi = std::numbers::pi / 2;
  for (int k = 1; k <= 4; ++k) {
    // For k = 1..4, t is 15, 0, -15, 0, so red for entries 191..194 is 63 (clamped), 55, 40, 55.
    int t = nearestAwayFromZero(15 * std::sin(k * halfPi));
    setPaletteEntry(static_cast<uint8_t>(190 + k), static_cast<int16_t>(55 + t),
                    static_cast<int16_t>(45 + t), 0);
  }
  setPaletteEntry(195, 60, 20, 0);
  for (int k = 6; k <= 10; ++k) {
    // For k = 6..10, u is -15, 0, 15, 0, -15, giving reds 40, 55, 63, 55, 40 for entries 196..200.
    int u = nearestAwayFromZero(15 * std::cos(k * halfPi));
    setPaletteEntry(static_cast<uint8_t>(190 + k), static_cast<int16_t>(55 + u), 0, 0);
  }
}

void ModeX::setOutlineGreyAtRetrace(int step) {
  waitVerticalRetrace();
  // Steps 0..20 give greys 0..60, one retrace for each step.
  auto grey = static_cast<int16_t>(3 * step);
  setPaletteEntry(10, grey, grey, grey);
}

void ModeX::brightenOutlines() {
  for (int i = 1; i <= 20; ++i) setOutlineGreyAtRetrace(i);
}

void ModeX::fadeOutlines() {
  for (int i = 20; i >= 0; --i) setOutlineGreyAtRetrace(i);
}

void ModeX::setEndScreenPalette() {
  for (int i = 201; i <= 209; ++i)
    setPaletteEntry(static_cast<uint8_t>(i), static_cast<int16_t>(i - 201), 0,
                    static_cast<int16_t>(3 * (i - 201)));
  for (int i = 210; i <= 220; ++i) {
    // Runs k from 9 down to -1; entry 220's k = -1 is clamped to black.
    int k = 9 - (i - 210);
    setPaletteEntry(static_cast<uint8_t>(i), static_cast<int16_t>(k), 0,
                    static_cast<int16_t>(3 * k));
  }
}

void ModeX::fillRowTables() {
  for (int y = 0; y < kRowTableSize; ++y) {
    // Byte offsets of video rows 0..480; pageRowAddress counts rows from the main page's top, and
    // its largest entry is 80 * 576 = 46080.
    rowAddress_[y] = static_cast<uint16_t>(screen::kBytesPerRow * y);
    pageRowAddress_[y] = static_cast<uint16_t>(screen::kBytesPerRow * (y + screen::kPageTop));
  }
}

}  // namespace pelzo
