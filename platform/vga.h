#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace pc {

// One picture as the monitor shows it: palette indices row by row and the DAC's 256 colours
// (6-bit components, red, green, blue) that turn them into light.
struct VgaFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;         // width * height indices
  std::array<uint8_t, 768> palette{};  // 6-bit components
  bool graphics = false;               // a graphics mode was set (text mode shows black here)
};

// The VGA adapter as far as a program that drives its registers directly needs it:
//  3C2h      miscellaneous output (read back at 3CCh)
//  3C4h/3C5h sequencer: reset, clocking mode (bit 5 blanks the screen), map mask, memory mode
//  3CEh/3CFh graphics controller (read map select, misc with the graphics-mode bit)
//  3D4h/3D5h CRTC, registers 0..7 write-protected by bit 7 of register 11h
//  3C6h..3C9h DAC: pixel mask, read index, write index, data (6-bit components, auto-increment)
//  3DAh      input status 1 (bit 3 vertical retrace, following the CRTC's vertical timing)
// Video memory is four planes of 64 KiB seen through the A000h window. The set/reset,
// rotate, logical-operation, bit-mask and latch machinery and the attribute controller are
// not modelled: writes always store the CPU byte into the planes the map mask enables.
class Vga : public PortDevice, public MappedDevice {
 public:
  static constexpr uint32_t kPlaneSize = 0x10000;
  static constexpr uint32_t kWindowStart = 0xA0000;
  // 800 dot clocks of 25.175 MHz: one scan line in every mode the BIOS sets up here.
  static constexpr uint64_t kScanLineNumerator_ns = 800ull * 1'000'000'000ull;
  static constexpr uint64_t kDotClock_hz = 25'175'000;

  Vga(PortBus& bus, Memory& memory, Clock& clock);

  // INT 10h AH=00h: programs the registers as the BIOS does for modes 03h and 13h, loads
  // the mode's default colours and clears video memory. Other modes leave the card alone.
  void setMode(uint8_t mode);

  uint8_t readPort(uint16_t port) override;
  void writePort(uint16_t port, uint8_t value) override;
  // The input status stands until the next retrace edge, which is on the clock.
  uint64_t steadyUntil_ns(uint16_t port) const override {
    return port == 0x3DA && statusValid_ && retraceEvent_ ? retraceEvent_ns_ : 0;
  }

  uint8_t readMapped(uint32_t linear) override {
    uint32_t off = linear & 0xFFFF;
    if (chain4_) return planes_[off & 3][off & 0xFFFC];
    return planes_[gc_[4] & 3][off];
  }
  void writeMapped(uint32_t linear, uint8_t value) override {
    uint32_t off = linear & 0xFFFF;
    if (chain4_) {
      planes_[off & 3][off & 0xFFFC] = value;
      return;
    }
    uint8_t mask = seq_[2];
    if (mask & 1) planes_[0][off] = value;
    if (mask & 2) planes_[1][off] = value;
    if (mask & 4) planes_[2][off] = value;
    if (mask & 8) planes_[3][off] = value;
  }
  // Unchained, the window is the read map's plane for reads and the map mask's planes for
  // writes; chained (mode 13h), every access goes through readMapped and writeMapped.
  void attachDirectWindow(DirectWindow* window) override {
    direct_ = window;
    updateDirectWindow();
  }

  // Register and memory state, for the renderer, the host and tests.
  uint8_t sequencer(int index) const { return seq_[index & 7]; }
  uint8_t crtc(int index) const { return index < kCrtcCount ? crtc_[index] : 0; }
  uint8_t graphics(int index) const { return gc_[index & 15]; }
  const std::array<uint8_t, 768>& dac() const { return dac_; }
  uint8_t* plane(int p) { return planes_[p & 3].data(); }
  const uint8_t* plane(int p) const { return planes_[p & 3].data(); }

  bool graphicsMode() const { return (gc_[6] & 1) != 0; }
  bool screenOff() const { return (seq_[1] & 0x20) != 0; }
  uint16_t startAddress() const { return static_cast<uint16_t>(crtc_[0x0C] << 8 | crtc_[0x0D]); }
  uint16_t lineCompare() const;
  uint16_t verticalDisplayEnd() const;  // last displayed scan line

  // Vertical timing from the CRTC: scan lines per frame and the retrace pulse.
  uint64_t framePeriod_ns() const;
  bool inVerticalRetrace() const;
  // The refresh rate as an exact fraction, frames a second: the dot clock over the dots of a
  // frame (about 60 Hz for 525 lines).
  struct Refresh {
    uint64_t frames;
    uint64_t seconds;
  };
  Refresh refresh() const;
  // When the first retrace pulse at or after `t_ns` begins.
  uint64_t retraceStartAtOrAfter_ns(uint64_t t_ns) const;

  // The picture the monitor shows now: 320 wide, one row per pair of scan lines (the 256-colour
  // modes show every pixel row on two of them), so 200 rows in mode 13h and 240 in the
  // 480-line unchained mode. Black while the screen is off or in text mode.
  VgaFrame render() const;
  void render(VgaFrame& frame) const;

 private:
  static constexpr int kCrtcCount = 0x19;
  struct Timing {
    uint32_t lines;         // scan lines per frame
    uint32_t retraceStart;  // first scan line of the retrace pulse
    uint32_t retraceLines;  // its length in scan lines
  };
  Timing timing() const;
  uint64_t lineStart_ns(uint64_t frameStart_ns, uint32_t line) const;
  void scheduleRetraceChange();
  uint8_t inputStatus();
  void writeCrtc(uint8_t index, uint8_t value);
  void updateDirectWindow();

  Clock& clock_;
  std::array<std::vector<uint8_t>, 4> planes_;
  uint8_t misc_ = 0;
  uint8_t seqIndex_ = 0, gcIndex_ = 0, crtcIndex_ = 0;
  std::array<uint8_t, 8> seq_{};
  std::array<uint8_t, 16> gc_{};
  std::array<uint8_t, kCrtcCount> crtc_{};
  bool chain4_ = false;
  struct WriteSet {
    std::array<uint8_t*, 4> planes{};
    int count = 0;
  };
  std::array<WriteSet, 16> writeSets_{};  // the planes a write stores into, by map mask
  DirectWindow* direct_ = nullptr;        // memory's window on the planes, once mapped
  std::array<uint8_t, 768> dac_{};
  uint8_t pelMask_ = 0xFF;
  uint8_t dacWriteIndex_ = 0, dacReadIndex_ = 0;
  int dacWriteComponent_ = 0, dacReadComponent_ = 0;
  std::array<uint8_t, 3> dacPending_{};
  bool dacReading_ = false;
  EventId retraceEvent_ = 0;
  uint64_t retraceEvent_ns_ = 0;
  // The input status last read, which stands until the next retrace edge (retraceEvent_ns_);
  // a change of the CRTC's timing drops it.
  uint8_t status_ = 0;
  bool statusValid_ = false;
};

}  // namespace pc
