#pragma once
#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"
#include "program/engine/dma_buffer.h"
#include "program/engine/engine.h"
#include "program/module/module.h"

namespace pelzo {

// How the screen moves: the split line that opens and closes the split panel, the smooth
// scroll between the main page and the instrument page, and which time the digits show. The
// keyboard handler writes the steps and the time flag; the timer handler moves the line and
// the offset by their steps and stops a move at its limit.
struct DisplayMotion {
  uint16_t splitLine = screen::kSplitClosed;  // line compare: kSplitClosed .. kSplitOpen
  int16_t splitStep = 0;                      // per even tick: 0, -2 (opening) or +2 (closing)
  int16_t scrollOffset = 0;       // bytes after the main page's start: 0 main, 19200 instruments
  int16_t scrollStep = 0;         // per tick: 0, +80 (down a row) or -80 (up a row)
  uint8_t showRemainingTime = 0;  // the time digits count down to the song's end
};

// Everything on the screen that moves while a module plays, drawn by the timer interrupt: the
// four level bars and the position, row and time digits replayed from the histories of the
// half the card is playing, the split and the scroll, the channel scopes and the mix scope,
// and the note-driven spectrum analyzer. It writes video memory itself and selects the planes
// itself (map mask and read map select, left as it last set them); nothing else draws while
// it is installed except the status pixel, which the refill routine draws with interrupts
// disabled.
//
// The graphical phase installs `timerHandler` on vector 08h after the playback screen is built
// (the row tables are filled then) and after it has given `setDisplayInterval` the interval
// of its timing and set `motion()` to its start (splitStep -2 to open the analyzer at once).
class LiveDisplay {
 public:
  // The line where the split panel stands fully open.
  static constexpr uint16_t kSplitOpen = screen::kSplitClosed - 2 * (screen::kPageTop - 3);
  static constexpr int16_t kScrollEnd = 19200;  // 240 rows: the instrument page
  static constexpr uint16_t kSamplesPerTimerTick = 60;
  static constexpr int kScopeColumnsPerCall = 14;
  static constexpr int kMixScopeColumns = 81;
  static constexpr int kChannelScopeColumns = 151;
  static constexpr int kSpectrumBars = 80;
  // Rows of the main page's level bars and the video row of every digit.
  static constexpr uint16_t kUpperBarRow = screen::kPageTop + 32;
  static constexpr uint16_t kLowerBarRow = screen::kPageTop + 44;
  static constexpr uint16_t kDigitRow = screen::kPageTop + 125;
  static constexpr std::array<uint8_t, 10> kSegmentMasks = {0x7D, 0x50, 0x37, 0x57, 0x5A,
                                                            0x4F, 0x6F, 0x51, 0x7F, 0x5F};

  // A trace pixel: the row it sits on and the colour it covered, put back on the next sweep.
  struct TracePixel {
    // Row 240 lies outside every trace window: the first sweep's restore leaves the picture
    // there as it is, unless the picture has an overlay colour at that spot.
    uint8_t row = 240;
    uint8_t colourUnder = 201;
  };

  LiveDisplay(pc::Machine& machine, ModeX& modeX, DmaBuffer& dma, const Module& module,
              Engine& engine, uint8_t& lastKey);

  DisplayMotion& motion() { return motion_; }
  const DisplayMotion& motion() const { return motion_; }
  // Timer interrupts per level step: the frequency times 0.000375, rounded; the mixer writes
  // one history entry every 60 times as many frames.
  void setDisplayInterval(uint16_t interval) { displayInterval_ = interval; }
  uint16_t displayInterval() const { return displayInterval_; }

  // The timer interrupt: one tick of the whole live display, ended by the end of interrupt.
  void timerHandler();

  // The instruments, each drawing straight into video memory.
  void levelStep();
  void drawVuBar(uint8_t level, uint16_t byteColumn, uint16_t row);
  void drawSegmentNumber(uint16_t value, uint16_t byteColumn, uint16_t row, uint8_t colour);
  void drawSegmentDigit(uint8_t digit, uint16_t byteColumn, uint16_t row, uint8_t colour);
  void drawMixScope();
  void drawChannelScopes();
  void updateSpectrum();

  // State, for tests.
  uint8_t mixScopeColumn() const { return mixScopeColumn_; }
  uint8_t channelScopeColumn() const { return channelScopeColumn_; }
  // Per column, the traces of channels 1, 2, 4 and 3 in this order.
  const std::array<std::array<TracePixel, 4>, kChannelScopeColumns>& channelScopeTrace() const {
    return channelScopeTrace_;
  }
  // Bars 1..80 (entry 0 unused): bits 0..6 the height in rows, bit 7 set while the bar waits
  // to be drawn at a new height.
  const std::array<uint8_t, kSpectrumBars + 1>& spectrumHeights() const { return spectrumHeights_; }
  uint16_t lastAnalyzedRow() const { return lastAnalyzedRow_; }

 private:
  void pointAtPlaneRegisters();
  void selectPlane(uint8_t plane);
  void setMapMask(uint8_t mask);
  uint8_t videoByte(uint16_t offset) const;
  void putVideoByte(uint16_t offset, uint8_t colour);
  void restore(uint16_t offset, uint8_t saved);
  uint8_t paint(uint16_t offset, uint8_t colour);
  int8_t scopeSample(int channel) const;
  void feedRow(uint8_t positionByte, uint8_t row);

  pc::Machine& machine_;
  ModeX& modeX_;
  DmaBuffer& dma_;
  const Module& module_;
  Engine& engine_;
  uint8_t& lastKey_;
  const pc::DirectWindow& window_;  // the machine's view of video memory as the registers select
  DisplayMotion motion_;
  uint16_t displayCountdown_ = 1;  // so the first tick makes a level step
  uint16_t displayInterval_ = 1;   // the graphical phase sets the real one
  uint8_t mixScopeColumn_ = 0;
  uint8_t channelScopeColumn_ = 0;
  std::array<TracePixel, kMixScopeColumns> mixScopeTrace_{};
  std::array<std::array<TracePixel, 4>, kChannelScopeColumns> channelScopeTrace_{};
  std::array<uint8_t, kSpectrumBars + 1> spectrumHeights_{};
  uint16_t lastAnalyzedRow_ = 0;
  const std::array<uint8_t, Screens::kSpectrumRows> spectrumBackground_ =
      Screens::computeSpectrumBackground();
};

}  // namespace pelzo
