#include "platform/vga.h"

#include <algorithm>
#include <numeric>

namespace pc {
namespace {

struct ModeRegisters {
  uint8_t misc;
  std::array<uint8_t, 5> seq;
  std::array<uint8_t, 0x19> crtc;
  std::array<uint8_t, 9> gc;
};

constexpr ModeRegisters kMode03{
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF}};

constexpr ModeRegisters kMode13{
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF}};

// The sixteen colours every mode starts with: low intensity 2Ah, the bright ones add 15h,
// and brown has half its green.
void loadSixteenColours(std::array<uint8_t, 768>& dac) {
  for (int i = 0; i < 16; ++i) {
    uint8_t base = (i & 8) ? 0x15 : 0;
    dac[3 * i + 0] = static_cast<uint8_t>(base + ((i & 4) ? 0x2A : 0));
    dac[3 * i + 1] = static_cast<uint8_t>(base + ((i & 2) ? 0x2A : 0));
    dac[3 * i + 2] = static_cast<uint8_t>(base + ((i & 1) ? 0x2A : 0));
  }
  dac[3 * 6 + 1] = 0x15;
}

// Mode 13h's start colours: the sixteen colours, a grey ramp, then nine rings of 24 hues
// (three brightnesses, each at three saturations), the last eight entries black.
void loadMode13Colours(std::array<uint8_t, 768>& dac) {
  dac.fill(0);
  loadSixteenColours(dac);
  constexpr uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i)
    dac[3 * (16 + i)] = dac[3 * (16 + i) + 1] = dac[3 * (16 + i) + 2] = kGreys[i];
  constexpr uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // Hue ring as level numbers (0 = lowest, 4 = highest) of red, green, blue.
  constexpr uint8_t kRing[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  int entry = 32;
  for (const auto& level : kLevels)
    for (const auto& hue : kRing) {
      for (int c = 0; c < 3; ++c) dac[3 * entry + c] = level[hue[c]];
      ++entry;
    }
}

// Text mode's start colours: the 64 colours of the six-bit attribute palette, two bits per
// primary (2Ah for the main bit, 15h for the secondary one).
void loadTextColours(std::array<uint8_t, 768>& dac) {
  dac.fill(0);
  for (int i = 0; i < 64; ++i) {
    dac[3 * i + 0] = static_cast<uint8_t>(((i & 4) ? 0x2A : 0) + ((i & 32) ? 0x15 : 0));
    dac[3 * i + 1] = static_cast<uint8_t>(((i & 2) ? 0x2A : 0) + ((i & 16) ? 0x15 : 0));
    dac[3 * i + 2] = static_cast<uint8_t>(((i & 1) ? 0x2A : 0) + ((i & 8) ? 0x15 : 0));
  }
}

}  // namespace

Vga::Vga(PortBus& bus, Memory& memory, Clock& clock) : clock_(clock) {
  for (auto& p : planes_) p.assign(kPlaneSize, 0);
  // The planes never move from here on: each map mask's list of planes is fixed.
  for (int mask = 0; mask < 16; ++mask)
    for (int p = 0; p < 4; ++p)
      if (mask & (1 << p)) {
        WriteSet& set = writeSets_[mask];
        set.planes[set.count++] = planes_[p].data();
      }
  bus.claim(0x3C2, 0x3C2, this);
  bus.claim(0x3C4, 0x3C9, this);
  bus.claim(0x3CC, 0x3CC, this);
  bus.claim(0x3CE, 0x3CF, this);
  bus.claim(0x3D4, 0x3D5, this);
  bus.claim(0x3DA, 0x3DA, this);
  setMode(0x03);
  memory.mapDevice(kWindowStart, kWindowStart + kPlaneSize, this);
}

void Vga::updateDirectWindow() {
  if (!direct_) return;
  const WriteSet& set = writeSets_[seq_[2] & 0x0F];
  direct_->read = chain4_ ? nullptr : planes_[gc_[4] & 3].data();
  direct_->write = set.planes;
  direct_->writeCount = set.count;
}

void Vga::setMode(uint8_t mode) {
  const ModeRegisters* regs = nullptr;
  if (mode == 0x03) regs = &kMode03;
  if (mode == 0x13) regs = &kMode13;
  if (!regs) return;
  misc_ = regs->misc;
  seq_.fill(0);
  std::copy(regs->seq.begin(), regs->seq.end(), seq_.begin());
  crtc_ = regs->crtc;
  statusValid_ = false;
  gc_.fill(0);
  std::copy(regs->gc.begin(), regs->gc.end(), gc_.begin());
  chain4_ = (seq_[4] & 0x08) != 0;
  pelMask_ = 0xFF;
  if (mode == 0x13) {
    loadMode13Colours(dac_);
  } else {
    loadTextColours(dac_);
  }
  for (auto& p : planes_) std::fill(p.begin(), p.end(), uint8_t{0});
  updateDirectWindow();
}

void Vga::writeCrtc(uint8_t index, uint8_t value) {
  if (index >= kCrtcCount) return;
  // The protect bit guards the horizontal timing and most of the overflow register, but not
  // the line compare's bit 8 in register 07h.
  if ((crtc_[0x11] & 0x80) && index <= 7) {
    if (index == 7) crtc_[7] = static_cast<uint8_t>((crtc_[7] & ~0x10) | (value & 0x10));
    return;
  }
  crtc_[index] = value;
}

void Vga::writePort(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C2:
      misc_ = value;
      break;
    case 0x3C4:
      seqIndex_ = value & 7;
      break;
    case 0x3C5: {
      // The window follows the map mask and the memory mode, when they change.
      const bool windowMoves = (seqIndex_ == 2 || seqIndex_ == 4) && seq_[seqIndex_] != value;
      seq_[seqIndex_] = value;
      if (seqIndex_ == 4) chain4_ = (value & 0x08) != 0;
      if (windowMoves) updateDirectWindow();
      break;
    }
    case 0x3C6:
      pelMask_ = value;
      break;
    case 0x3C7:
      dacReadIndex_ = value;
      dacReadComponent_ = 0;
      dacReading_ = true;
      break;
    case 0x3C8:
      dacWriteIndex_ = value;
      dacWriteComponent_ = 0;
      dacReading_ = false;
      break;
    case 0x3C9:
      // The DAC takes an entry whole, once its third component has arrived.
      dacPending_[dacWriteComponent_++] = value & 0x3F;
      if (dacWriteComponent_ == 3) {
        std::copy(dacPending_.begin(), dacPending_.end(), dac_.begin() + 3 * dacWriteIndex_);
        ++dacWriteIndex_;
        dacWriteComponent_ = 0;
      }
      break;
    case 0x3CE:
      gcIndex_ = value & 15;
      break;
    case 0x3CF:
      if (gcIndex_ == 4 && gc_[4] != value) {
        gc_[4] = value;
        updateDirectWindow();  // the read map
      }
      gc_[gcIndex_] = value;
      break;
    case 0x3D4:
      crtcIndex_ = value & 0x3F;
      break;
    case 0x3D5:
      writeCrtc(crtcIndex_, value);
      statusValid_ = false;
      break;
    default:
      break;
  }
}

uint8_t Vga::readPort(uint16_t port) {
  switch (port) {
    case 0x3C4:
      return seqIndex_;
    case 0x3C5:
      return seq_[seqIndex_];
    case 0x3C6:
      return pelMask_;
    case 0x3C7:
      return dacReading_ ? 0x03 : 0x00;
    case 0x3C8:
      return dacWriteIndex_;
    case 0x3C9: {
      uint8_t v = dac_[3 * dacReadIndex_ + dacReadComponent_];
      if (++dacReadComponent_ == 3) {
        dacReadComponent_ = 0;
        ++dacReadIndex_;
      }
      return v;
    }
    case 0x3CC:
      return misc_;
    case 0x3CE:
      return gcIndex_;
    case 0x3CF:
      return gc_[gcIndex_];
    case 0x3D4:
      return crtcIndex_;
    case 0x3D5:
      return crtcIndex_ < kCrtcCount ? crtc_[crtcIndex_] : 0;
    case 0x3DA:
      return inputStatus();
    default:
      return 0xFF;
  }
}

uint16_t Vga::lineCompare() const {
  return static_cast<uint16_t>(crtc_[0x18] | ((crtc_[0x07] & 0x10) << 4) |
                               ((crtc_[0x09] & 0x40) << 3));
}

uint16_t Vga::verticalDisplayEnd() const {
  return static_cast<uint16_t>(crtc_[0x12] | ((crtc_[0x07] & 0x02) << 7) |
                               ((crtc_[0x07] & 0x40) << 3));
}

Vga::Timing Vga::timing() const {
  uint32_t total = crtc_[0x06] | ((crtc_[0x07] & 0x01) << 8) | ((crtc_[0x07] & 0x20) << 4);
  uint32_t start = crtc_[0x10] | ((crtc_[0x07] & 0x04) << 6) | ((crtc_[0x07] & 0x80) << 2);
  Timing t;
  t.lines = total + 2;
  // The pulse ends at the first line whose low four bits match the end register.
  uint32_t length = ((crtc_[0x11] & 0x0F) - start) & 0x0F;
  t.retraceLines = length ? length : 16;
  t.retraceStart = start % t.lines;
  return t;
}

uint64_t Vga::lineStart_ns(uint64_t frameStart_ns, uint32_t line) const {
  return frameStart_ns + uint64_t{line} * kScanLineNumerator_ns / kDotClock_hz;
}

uint64_t Vga::framePeriod_ns() const {
  return lineStart_ns(0, timing().lines);
}

Vga::Refresh Vga::refresh() const {
  uint64_t frames = kDotClock_hz, seconds = kScanLineNumerator_ns / 1'000'000'000 * timing().lines;
  uint64_t g = std::gcd(frames, seconds);
  return {frames / g, seconds / g};
}

uint64_t Vga::retraceStartAtOrAfter_ns(uint64_t t_ns) const {
  Timing t = timing();
  uint64_t period = lineStart_ns(0, t.lines);
  uint64_t start = lineStart_ns(t_ns - t_ns % period, t.retraceStart);
  return start >= t_ns ? start : start + period;
}

bool Vga::inVerticalRetrace() const {
  Timing t = timing();
  uint64_t period = lineStart_ns(0, t.lines);
  uint64_t phase = clock_.now_ns() % period;
  uint64_t a = lineStart_ns(0, t.retraceStart);
  uint64_t b = lineStart_ns(0, t.retraceStart + t.retraceLines);
  return (phase >= a && phase < b) || (b > period && phase < b - period);
}

// Spin detection only moves the clock to scheduled events, so the next edge of the retrace
// bit is always on the clock while someone polls it.
void Vga::scheduleRetraceChange() {
  Timing t = timing();
  uint64_t period = lineStart_ns(0, t.lines);
  uint64_t now = clock_.now_ns();
  uint64_t frameStart = now - now % period;
  uint64_t next = UINT64_MAX;
  for (uint32_t line : {t.retraceStart, t.retraceStart + t.retraceLines}) {
    uint64_t edge = lineStart_ns(0, line) % period;
    for (uint64_t when : {frameStart + edge, frameStart + period + edge})
      if (when > now) next = std::min(next, when);
  }
  if (retraceEvent_ && retraceEvent_ns_ == next) return;
  if (retraceEvent_) clock_.cancel(retraceEvent_);
  retraceEvent_ns_ = next;
  retraceEvent_ = clock_.scheduleAt(next, [this] { retraceEvent_ = 0; });
}

uint8_t Vga::inputStatus() {
  // The retrace bit changes only at an edge, and the next edge is on the clock: a program
  // that polls the port thousands of times a frame gets the same answer cheaply until then.
  if (statusValid_ && retraceEvent_ && clock_.now_ns() < retraceEvent_ns_) return status_;
  scheduleRetraceChange();
  // Bit 0 (display disabled) is reported during the retrace pulse as well.
  status_ = inVerticalRetrace() ? 0x09 : 0x00;
  statusValid_ = true;
  return status_;
}

VgaFrame Vga::render() const {
  VgaFrame frame;
  render(frame);
  return frame;
}

void Vga::render(VgaFrame& frame) const {
  uint32_t scanLines = verticalDisplayEnd() + 1u;
  frame.width = (crtc_[0x01] + 1) * 4;
  frame.height = static_cast<int>(scanLines / 2);
  frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
  frame.graphics = graphicsMode();
  if (!graphicsMode() || screenOff()) {
    frame.palette.fill(0);
    return;
  }
  frame.palette = dac_;

  // The CRTC counts in units that address memory as bytes, words or doublewords.
  int shift = (crtc_[0x14] & 0x40) ? 2 : (crtc_[0x17] & 0x40) ? 0 : 1;
  uint32_t rowAdvance = 2u * crtc_[0x13];
  uint32_t scansPerRow = (crtc_[0x09] & 0x1F) + 1u;
  uint32_t compare = lineCompare();
  uint32_t rowAddress = startAddress();
  uint32_t rowScan = 0;
  int clocks = frame.width / 4;
  for (uint32_t line = 0; line < scanLines; ++line) {
    // A pair of scan lines becomes one picture row; it shows what the second line of the pair
    // shows, so a split that starts on an odd line shows its first row there.
    if (line % 2 == 1 && static_cast<int>(line / 2) < frame.height) {
      uint8_t* out = frame.pixels.data() + static_cast<size_t>(line / 2) * frame.width;
      for (int c = 0; c < clocks; ++c) {
        uint32_t address = ((rowAddress + c) << shift) & 0xFFFF;
        for (int p = 0; p < 4; ++p) out[4 * c + p] = planes_[p][address] & pelMask_;
      }
    }
    if (line == compare) {
      rowAddress = 0;
      rowScan = 0;
    } else if (++rowScan == scansPerRow) {
      rowScan = 0;
      rowAddress += rowAdvance;
    }
  }
}

}  // namespace pc
