#include "program/display/live_display.h"

#include <algorithm>
#include <iterator>

#include "program/common/pc_ports.h"
#include "program/display/palette.h"
#include "program/module/pattern_cell.h"

namespace pelzo {
namespace {
constexpr uint32_t kVideoLinear = uint32_t{screen::kVideoSegment} * 16;
constexpr uint16_t kRow = screen::kBytesPerRow;

// The level bars: byte column and first video row of channels 1..4.
struct BarPlace {
  uint16_t byteColumn, row;
};
constexpr BarPlace kBars[4] = {{5, LiveDisplay::kUpperBarRow},
                               {45, LiveDisplay::kUpperBarRow},
                               {45, LiveDisplay::kLowerBarRow},
                               {5, LiveDisplay::kLowerBarRow}};
constexpr uint8_t kBarSegments = 30;
constexpr uint8_t kBarUnlit = 27;
constexpr uint8_t kBarNearFull = 19;  // dark red: the last few segments of a nearly full bar
constexpr uint8_t kAfterglow[5] = {38, 37, 36, 35, 34};

// The digits: the byte column of each number's last digit, and its colour.
constexpr uint16_t kPositionColumn = 69, kRowColumn = 76, kMinutesColumn = 55, kSecondsColumn = 60;
constexpr uint8_t kPositionColour = 11, kRowColour = 12, kTimeColour = 13;
constexpr uint8_t kUnlitSegment = 254;

// The channel scopes, in the order they are drawn.
struct ScopePlace {
  int channel;    // 0..3
  uint16_t x;     // pixel column of the scope's column 0
  uint16_t band;  // rows below the top band
  uint8_t colour;
};
constexpr ScopePlace kScopes[4] = {{0, 4, 0, palette::kChannel1Scope},
                                   {1, 164, 0, palette::kChannel2Scope},
                                   {3, 4, 44, palette::kChannel4Scope},
                                   {2, 164, 44, palette::kChannel3Scope}};
constexpr uint16_t kMixScopeX = 4;

// The analyzer: bars stand on row 78 of the split panel; bins beyond 76 are dropped.
constexpr uint16_t kSpectrumFloor = 78;
constexpr uint16_t kFirstDroppedBin = 77;
}  // namespace

LiveDisplay::LiveDisplay(pc::Machine& machine, ModeX& modeX, DmaBuffer& dma, const Module& module,
                         Engine& engine, uint8_t& lastKey)
    : machine_(machine),
      modeX_(modeX),
      dma_(dma),
      module_(module),
      engine_(engine),
      lastKey_(lastKey),
      window_(machine.memory.directWindow(kVideoLinear)) {}

void LiveDisplay::setMapMask(uint8_t mask) {
  machine_.cpu.outw(vga::kSequencerIndex, static_cast<uint16_t>(mask << 8 | vga::kMapMask));
}

// A run of trace columns points the two index registers at the plane registers once; each
// column then selects its plane with the two data ports alone. Nothing else touches the
// indexes while the handler runs.
void LiveDisplay::pointAtPlaneRegisters() {
  machine_.cpu.out(vga::kSequencerIndex, vga::kMapMask);
  machine_.cpu.out(vga::kGraphicsIndex, vga::kReadMapSelect);
}

void LiveDisplay::selectPlane(uint8_t plane) {
  machine_.cpu.out(vga::kSequencerData, static_cast<uint8_t>(1 << plane));
  machine_.cpu.out(vga::kGraphicsData, plane);
}

// Through the machine's direct window on the planes while the card offers one, the same
// bytes as the plain memory path reaches.
[[gnu::always_inline]] inline uint8_t LiveDisplay::videoByte(uint16_t offset) const {
  if (const uint8_t* plane = window_.read) return plane[offset];
  return machine_.memory.read8(kVideoLinear + offset);
}

[[gnu::always_inline]] inline void LiveDisplay::putVideoByte(uint16_t offset, uint8_t colour) {
  if (window_.read) {
    for (int i = 0; i < window_.writeCount; ++i) window_.write[i][offset] = colour;
    return;
  }
  machine_.memory.write8(kVideoLinear + offset, colour);
}

// Traces live only on overlay colours: the picture's own pixels are never touched.
void LiveDisplay::restore(uint16_t offset, uint8_t saved) {
  if (videoByte(offset) >= palette::kFirstOverlay) putVideoByte(offset, saved);
}

uint8_t LiveDisplay::paint(uint16_t offset, uint8_t colour) {
  const uint8_t under = videoByte(offset);
  if (under >= palette::kFirstOverlay) putVideoByte(offset, colour);
  return under;
}

void LiveDisplay::timerHandler() {
  pc::Cpu& cpu = machine_.cpu;
  ++dma_.tickCounter;

  const uint8_t key = cpu.in(io::kKeyboardData);
  if (!(key & io::kKeyReleased)) lastKey_ = key;

  if (--displayCountdown_ == 0) {
    displayCountdown_ = displayInterval_;
    if (dma_.displayHalf != 0 && dma_.vuHistoryRead < dma_.vuHistoryReadEnd) levelStep();
  }

  DisplayMotion& m = motion_;
  if ((dma_.tickCounter & 1) == 0 && m.splitStep != 0) {
    // The register gets the value from before the move, so the last one written is a limit.
    modeX_.setSplitLine(m.splitLine);
    const int next = m.splitLine + m.splitStep;
    if (next < kSplitOpen || next > screen::kSplitClosed)
      m.splitStep = 0;
    else
      m.splitLine = static_cast<uint16_t>(next);
  }
  if (m.scrollStep != 0) {
    modeX_.setStartAddress(static_cast<uint16_t>(kRow * screen::kPageTop + m.scrollOffset));
    const int next = m.scrollOffset + m.scrollStep;
    if (next < 0 || next > kScrollEnd)
      m.scrollStep = 0;
    else
      m.scrollOffset = static_cast<int16_t>(next);
  }

  if (dma_.displayHalf != 0) {
    bool channelScopes = true;
    if (m.splitLine != screen::kSplitClosed) {
      if ((dma_.tickCounter & 3) == 0) updateSpectrum();
      const uint16_t first = dma_.displayScopeOffset;
      drawMixScope();
      // While the panel stands open and still, its mix scope is all there is to see.
      if (m.splitStep == 0 && m.scrollStep == 0)
        channelScopes = false;
      else
        dma_.displayScopeOffset = first;  // the channel scopes show the same samples
    }
    if (channelScopes) drawChannelScopes();
    // The traces read 14 samples a tick of the 15 the mixer writes; should the next half be
    // late, they go over the last samples of this one again rather than past its lanes.
    if (dma_.displayScopeOffset > dma_.displayScopeEnd)
      dma_.displayScopeOffset =
          static_cast<uint16_t>(dma_.displayScopeOffset - kSamplesPerTimerTick);
  }

  cpu.out(io::kPicMasterCommand, io::kEndOfInterrupt);
}

void LiveDisplay::levelStep() {
  const std::array<ChannelState, 4>& channels = engine_.channels();
  for (int k = 0; k < 4; ++k) {
    const uint8_t level = dma_.vuHistory[dma_.vuHistoryRead + k] & channels[k].enableMask;
    drawVuBar(level, kBars[k].byteColumn, kBars[k].row);
  }
  dma_.vuHistoryRead = static_cast<uint16_t>(dma_.vuHistoryRead + 4);

  const uint16_t entry = dma_.positionHistoryRead;
  if (entry + 2u > dma_.positionHistory.size()) return;
  dma_.positionHistoryRead = static_cast<uint16_t>(entry + 2);
  // Digits on every second entry of the area (its 2nd, 4th, ...): half the rate is plenty.
  if (((entry % DmaBuffer::kPositionAreaBytes) / 2) % 2 == 0) return;
  const uint8_t position = dma_.positionHistory[entry];
  const uint8_t row = dma_.positionHistory[entry + 1];
  drawSegmentNumber(position, kPositionColumn, kDigitRow, kPositionColour);
  drawSegmentNumber(row, kRowColumn, kDigitRow, kRowColour);
  const auto& times = module_.songTimeTable;
  const size_t index = size_t{position} * 32 + row / 2 + 1;
  // Every position the sequencer reaches has its entries; anything beyond reads as 0 seconds.
  uint16_t seconds = index < times.size() ? times[index] : 0;
  if (motion_.showRemainingTime) seconds = static_cast<uint16_t>(times[0] - seconds);
  drawSegmentNumber(seconds / 60, kMinutesColumn, kDigitRow, kTimeColour);
  drawSegmentNumber(seconds % 60, kSecondsColumn, kDigitRow, kTimeColour);
}

void LiveDisplay::drawVuBar(uint8_t level, uint16_t byteColumn, uint16_t row) {
  // Pixels 0..2 of every group of four: segments three pixels wide, the picture in the gaps.
  setMapMask(0x07);
  const auto lit = static_cast<uint8_t>(std::min<int>(level / 2, kBarSegments));
  const auto rest = static_cast<uint8_t>(kBarSegments - lit);
  for (uint16_t k = 0; k < 4; ++k) {
    std::array<uint8_t, kBarSegments> segments;
    auto* out = segments.begin();
    // Green to red from left to right, each row a little darker than the one above.
    auto colour = static_cast<uint8_t>(28 - 2 * k);
    for (uint8_t i = 0; i < lit; ++i, colour += 2) *out++ = colour;
    if (lit == 0) {
      out = std::fill_n(out, rest, kBarUnlit);
    } else if (rest <= 5) {
      out = std::fill_n(out, rest, kBarNearFull);
    } else {
      out = std::copy(std::begin(kAfterglow), std::end(kAfterglow), out);
      out = std::fill_n(out, rest - 5, kBarUnlit);
    }
    // The row goes in as one block move.
    machine_.memory.copyIn(
        pc::FarPtr{screen::kVideoSegment, static_cast<uint16_t>(kRow * (row + k) + byteColumn)},
        segments.data(), kBarSegments);
  }
}

void LiveDisplay::drawSegmentNumber(uint16_t value, uint16_t byteColumn, uint16_t row,
                                    uint8_t colour) {
  // Right-aligned and never erased to the left: a shorter number leaves the digits it does
  // not cover standing.
  const uint16_t given = value;
  do {
    drawSegmentDigit(static_cast<uint8_t>(value % 10), byteColumn, row, colour);
    value /= 10;
    byteColumn = static_cast<uint16_t>(byteColumn - 2);
  } while (value != 0);
  if (given < 10) drawSegmentDigit(0, byteColumn, row, colour);
}

void LiveDisplay::drawSegmentDigit(uint8_t digit, uint16_t byteColumn, uint16_t row,
                                   uint8_t colour) {
  const uint8_t mask = kSegmentMasks[digit % 10];
  const uint16_t o = static_cast<uint16_t>(kRow * row + byteColumn);
  auto segment = [&](uint8_t bit) { return (mask & bit) ? colour : kUnlitSegment; };
  auto at = [o](int delta) { return static_cast<uint16_t>(o + delta); };

  // The bars across, the whole byte: top, middle (5 rows down) and bottom (10 rows down).
  setMapMask(0x0F);
  putVideoByte(o, segment(0x01));
  putVideoByte(at(5 * kRow), segment(0x02));
  putVideoByte(at(10 * kRow), segment(0x04));
  // The left uprights: pixel 3 of the byte to the left, rows 1..4 and 6..9.
  setMapMask(0x08);
  for (int r = 1; r <= 4; ++r) {
    putVideoByte(at(r * kRow - 1), segment(0x08));
    putVideoByte(at((r + 5) * kRow - 1), segment(0x20));
  }
  // The right uprights: pixel 0 of the byte to the right.
  setMapMask(0x01);
  for (int r = 1; r <= 4; ++r) {
    putVideoByte(at(r * kRow + 1), segment(0x10));
    putVideoByte(at((r + 5) * kRow + 1), segment(0x40));
  }
}

int8_t LiveDisplay::scopeSample(int channel) const {
  const int lane = DmaBuffer::kScopeLaneOfChannel[static_cast<size_t>(channel)];
  const auto offset = static_cast<uint16_t>(dma_.displayScopeOffset + dma_.scopeLaneOffsets[lane]);
  // The lanes are plain memory below the video window.
  return static_cast<int8_t>(machine_.memory.ram()[uint32_t{dma_.displayHalf} * 16 + offset]);
}

void LiveDisplay::drawMixScope() {
  const auto& rowAddress = modeX_.rowAddress();
  pointAtPlaneRegisters();
  for (int i = 0; i < kScopeColumnsPerCall; ++i) {
    const uint8_t c = mixScopeColumn_;
    const uint16_t x = kMixScopeX + c;
    selectPlane(x & 3);
    TracePixel& pixel = mixScopeTrace_[c];
    restore(static_cast<uint16_t>(rowAddress[pixel.row] + x / 4), pixel.colourUnder);
    // The lanes hold -32..31 each; the sum is taken in a byte as it comes, wrapping included.
    uint8_t sum = 0;
    for (int channel = 0; channel < 4; ++channel)
      sum = static_cast<uint8_t>(sum + scopeSample(channel) - 33);
    const auto row = static_cast<uint8_t>(15 + sum / 4);
    pixel =
        TracePixel{row, paint(static_cast<uint16_t>(rowAddress[row] + x / 4), palette::kMixScope)};
    mixScopeColumn_ = c + 1 < kMixScopeColumns ? c + 1 : 0;
    ++dma_.displayScopeOffset;
  }
}

void LiveDisplay::drawChannelScopes() {
  const auto& pageRowAddress = modeX_.pageRowAddress();
  pointAtPlaneRegisters();
  for (int i = 0; i < kScopeColumnsPerCall; ++i) {
    const uint8_t c = channelScopeColumn_;
    // Both scope x offsets are multiples of 4: one plane serves all four traces of a column.
    selectPlane(c & 3);
    for (int t = 0; t < 4; ++t) {
      const ScopePlace& scope = kScopes[t];
      const auto byte = static_cast<uint16_t>((scope.x + c) / 4);
      TracePixel& pixel = channelScopeTrace_[c][t];
      restore(static_cast<uint16_t>(pageRowAddress[pixel.row + scope.band] + byte),
              pixel.colourUnder);
      // In a signed byte, as the sample comes: -32..31 gives rows 155..187.
      const auto offset = static_cast<int8_t>(scopeSample(scope.channel) - 33);
      const auto row = static_cast<uint8_t>(188 + (offset >> 1));
      pixel = TracePixel{
          row, paint(static_cast<uint16_t>(pageRowAddress[row + scope.band] + byte), scope.colour)};
    }
    channelScopeColumn_ = c + 1 < kChannelScopeColumns ? c + 1 : 0;
    ++dma_.displayScopeOffset;
  }
}

// The notes of a row as the analyzer sees them: each channel's period, 0 without a note. A
// history entry from before a pattern's first row (row 0), or one whose position lies past
// the song's end, counts as a row without notes: nothing outside the song's patterns is read.
void LiveDisplay::feedRow(uint8_t positionByte, uint8_t row) {
  std::array<ChannelState, 4>& channels = engine_.channels();
  pc::FarPtr pattern{};
  if (row >= 1 && row <= 64 && positionByte < module_.songLength &&
      module_.orderList[positionByte] < kMaxPatterns)
    pattern = module_.patterns[module_.orderList[positionByte]];
  for (int k = 0; k < 4; ++k) {
    uint16_t period = 0;
    if (!pattern.isNull()) {
      const auto at =
          static_cast<uint16_t>(4 * PatternCell::kBytes * (row - 1) + PatternCell::kBytes * k);
      period = PatternCell::read(machine_.memory, pattern.plus(at)).period;
    }
    channels[k].analyzerScratch = period;
  }
}

void LiveDisplay::updateSpectrum() {
  // Pixels 1..3 of every group of four: bars three pixels wide, the picture in the gaps.
  setMapMask(0x0E);

  // The row the level display shows next; entries are not used up here.
  const uint16_t entry = dma_.positionHistoryRead;
  if (entry + 2u <= dma_.positionHistory.size()) {
    const uint8_t position = dma_.positionHistory[entry];
    const uint8_t row = dma_.positionHistory[entry + 1];
    const auto key = static_cast<uint16_t>(static_cast<uint8_t>(row - 1) * 16 + 1);
    if (key != lastAnalyzedRow_) {
      feedRow(position, row);
      lastAnalyzedRow_ = key;
    }
  }

  for (ChannelState& channel : engine_.channels()) {
    // A muted channel keeps its note until it is heard again or the next row replaces it.
    if (channel.analyzerScratch == 0 || channel.enableMask == 0) continue;
    const auto bin = static_cast<uint16_t>(10000 / (2 * channel.analyzerScratch) + 26);
    if (bin < kFirstDroppedBin) {
      // Up by 30 rows, the neighbours by 20, each drawn at its new height on this call.
      if (spectrumHeights_[bin] < 20) spectrumHeights_[bin] += 128 + 30;
      if (spectrumHeights_[bin - 1] < 30) spectrumHeights_[bin - 1] += 128 + 20;
      if (spectrumHeights_[bin + 1] < 30) spectrumHeights_[bin + 1] += 128 + 20;
    }
    channel.analyzerScratch = 0;
  }

  const auto& rowAddress = modeX_.rowAddress();
  for (uint16_t i = 1; i <= kSpectrumBars; ++i) {
    const uint8_t v = spectrumHeights_[i];
    if (v == 0) continue;
    if (v & 0x80) {
      const uint8_t h = v & 0x7F;
      spectrumHeights_[i] = h;
      // From the top down: colour 100 + h on the top row, 101 on the floor.
      for (uint16_t y = static_cast<uint16_t>(kSpectrumFloor + 1 - h); y <= kSpectrumFloor; ++y)
        putVideoByte(static_cast<uint16_t>(rowAddress[y] + i),
                     static_cast<uint8_t>(100 + kSpectrumFloor + 1 - y));
    } else {
      // Sinks one row a call: the top row goes back to the panel's background.
      spectrumHeights_[i] = v - 1;
      const uint16_t top = static_cast<uint16_t>(kSpectrumFloor + 1 - v);
      putVideoByte(static_cast<uint16_t>(rowAddress[top] + i), spectrumBackground_[top]);
    }
  }
}

}  // namespace pelzo
