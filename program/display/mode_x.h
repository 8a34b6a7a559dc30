#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "platform/machine.h"

namespace pelzo {

// The unchained 320 x 240 256-colour screen: four planes, 80 bytes per row and plane.
namespace screen {
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kBytesPerRow = 80;
constexpr int kPageTop = 96;         // first video row of the main page
constexpr int kInstrumentTop = 336;  // first video row of the instrument page
constexpr int kSplitClosed = 480;    // line compare below the last scan line
constexpr uint16_t kVideoSegment = 0xA000;
}  // namespace screen

// VGA ports the display programs.
namespace vga {
constexpr uint16_t kMiscOutput = 0x3C2;
constexpr uint16_t kSequencerIndex = 0x3C4;
constexpr uint16_t kSequencerData = 0x3C5;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kGraphicsIndex = 0x3CE;
constexpr uint16_t kGraphicsData = 0x3CF;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;  // input status: the vertical retrace is on

// Sequencer registers.
constexpr uint8_t kReset = 0x00;         // 01h holds the sequencer in reset, 03h runs it
constexpr uint8_t kClockingMode = 0x01;  // bit 5: screen off
constexpr uint8_t kMapMask = 0x02;       // the planes a write stores into
constexpr uint8_t kMemoryMode = 0x04;    // 06h: planes unchained, odd/even off, memory over 64K
constexpr uint8_t kScreenOff = 0x20;
// Graphics controller registers.
constexpr uint8_t kReadMapSelect = 0x04;  // the plane a read comes from
// CRT controller registers.
constexpr uint8_t kVerticalTotal = 0x06;
constexpr uint8_t kOverflow = 0x07;     // bit 4: bit 8 of the line compare
constexpr uint8_t kMaxScanLine = 0x09;  // bit 6: bit 9 of the line compare
constexpr uint8_t kStartAddressHigh = 0x0C;
constexpr uint8_t kStartAddressLow = 0x0D;
constexpr uint8_t kVerticalRetraceStart = 0x10;
constexpr uint8_t kVerticalRetraceEnd = 0x11;  // bit 7: registers 0..7 write-protected
constexpr uint8_t kVerticalDisplayEnd = 0x12;
constexpr uint8_t kUnderlineLocation = 0x14;
constexpr uint8_t kStartVerticalBlank = 0x15;
constexpr uint8_t kEndVerticalBlank = 0x16;
constexpr uint8_t kModeControl = 0x17;
constexpr uint8_t kLineCompare = 0x18;      // bits 0..7 of the line compare
constexpr uint8_t kWriteProtect = 0x80;     // in kVerticalRetraceEnd
constexpr uint8_t kLineCompareBit8 = 0x10;  // in kOverflow
constexpr uint8_t kLineCompareBit9 = 0x40;  // in kMaxScanLine
}  // namespace vga

// The lowest display layer: mode switch, pixels, line, retrace, scrolling, split, palette.
class ModeX {
 public:
  using PixelRoutine = std::function<void(int16_t x, int16_t y, uint8_t colour)>;
  static constexpr int kRowTableSize = 481;

  // The layer's start-up: the pixel routine is the plane-selecting write.
  explicit ModeX(pc::Machine& machine);

  void setModeX();
  void waitVerticalRetrace();

  // Always called through this routine; nothing in the program replaces it after start-up.
  PixelRoutine putPixel;
  void putPixelSelectedPlane(int16_t x, int16_t y, uint8_t colour);
  void drawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);

  void setSplitLine(uint16_t line);
  void setStartAddress(uint16_t offset);
  void setDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  void setPaletteEntry(uint8_t index, int16_t red, int16_t green, int16_t blue);
  void buildPalette();
  // Entries 191..200, the glyph bodies, set once the rest of the palette is in place.
  void setGlyphBodyColours();
  // Entry 10 brightens over 20 retraces, and `fadeOutlines` takes it back to black.
  void brightenOutlines();
  void fadeOutlines();
  void setEndScreenPalette();

  void selectPlanes(uint8_t mask);
  void fillRowTables();
  const std::array<uint16_t, kRowTableSize>& rowAddress() const { return rowAddress_; }
  const std::array<uint16_t, kRowTableSize>& pageRowAddress() const { return pageRowAddress_; }

 private:
  void planePixel(int16_t x, int16_t y, uint8_t colour);
  // Entry 10, the glyph outlines, at grey level 3 * step, set at the next retrace.
  void setOutlineGreyAtRetrace(int step);
  uint8_t readIndexed(uint16_t indexPort, uint8_t index);
  void writeIndexed(uint16_t indexPort, uint8_t index, uint8_t value);

  pc::Machine& machine_;
  std::array<uint16_t, kRowTableSize> rowAddress_{};
  std::array<uint16_t, kRowTableSize> pageRowAddress_{};
};

// The integer nearest to v, halves going away from zero.
int nearestAwayFromZero(double v);

}  // namespace pelzo
