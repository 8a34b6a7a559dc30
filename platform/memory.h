#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/far_ptr.h"

namespace pc {

// A mapped device's memory as plain arrays, for as long as the device's state makes it so:
// reads come from `read`, writes go into each of the first `writeCount` arrays of `write`,
// all indexed by the offset in the 64 KiB window. Memory holds one per window and hands it to
// the device, which keeps it current as its registers change; while `read` is null every
// access goes through the device.
struct DirectWindow {
  const uint8_t* read = nullptr;
  std::array<uint8_t*, 4> write{};
  int writeCount = 0;
};

// Handler for a memory-mapped device window (the VGA's A0000h..AFFFFh).
class MappedDevice {
 public:
  virtual ~MappedDevice() = default;
  virtual uint8_t readMapped(uint32_t linear) = 0;
  virtual void writeMapped(uint32_t linear, uint8_t value) = 0;
  // Memory's direct window for the device's 64 KiB, handed over when the device is mapped;
  // a device that never fills it in is always reached through readMapped and writeMapped.
  virtual void attachDirectWindow(DirectWindow*) {}
};

// Real-mode memory: the first megabyte plus the 64 KiB that FFFF:FFFF reaches.
// Plain RAM everywhere except the windows a device maps (video memory), whose
// reads and writes go through that device.
class Memory {
 public:
  static constexpr uint32_t kSize = 0x110000;
  static constexpr uint32_t kVideoStart = 0xA0000;
  static constexpr uint32_t kVideoEnd = 0xC0000;

  Memory();

  uint8_t read8(FarPtr p) const { return read8(p.linear()); }
  void write8(FarPtr p, uint8_t v) { write8(p.linear(), v); }
  // Little-endian, the offset wrapping within the segment.
  uint16_t read16(FarPtr p) const {
    const uint32_t a = p.linear();
    if (p.offset != 0xFFFF && a + 1 < kVideoStart) [[likely]]
      return static_cast<uint16_t>(bytes_[a] | bytes_[a + 1] << 8);
    return static_cast<uint16_t>(read8(p) | (read8(p.plus(1)) << 8));
  }
  void write16(FarPtr p, uint16_t v);
  uint32_t read32(FarPtr p) const;
  void write32(FarPtr p, uint32_t v);
  FarPtr readFar(FarPtr p) const;  // offset word, then segment word
  void writeFar(FarPtr p, FarPtr v);

  uint8_t read8(uint32_t linear) const {
    if (linear >= kSize) [[unlikely]]
      linear %= kSize;
    if (linear - kVideoStart < kVideoEnd - kVideoStart) [[unlikely]]
      return readVideo(linear);
    return bytes_[linear];
  }
  void write8(uint32_t linear, uint8_t v) {
    if (linear >= kSize) [[unlikely]]
      linear %= kSize;
    if (linear - kVideoStart < kVideoEnd - kVideoStart) [[unlikely]] {
      writeVideo(linear, v);
      return;
    }
    bytes_[linear] = v;
  }

  // Block operations (offsets wrap within the segment as a real-mode string move does).
  void fill(FarPtr dst, uint8_t value, uint32_t count);
  void copyIn(FarPtr dst, const uint8_t* src, uint32_t count);
  void copyOut(uint8_t* dst, FarPtr src, uint32_t count) const;
  void move(FarPtr dst, FarPtr src, uint32_t count);

  // Direct access to plain RAM, for code that reads sample data in a tight loop.
  // The caller keeps the range out of mapped windows.
  uint8_t* ram() { return bytes_.data(); }
  const uint8_t* ram() const { return bytes_.data(); }

  void mapDevice(uint32_t first, uint32_t endExclusive, MappedDevice* device);
  // The direct window over the 64 KiB of video memory that hold `linear` (A0000h..BFFFFh).
  // It stays at this address for good and follows the device's registers: code that writes
  // video memory in a tight loop reads it once, then indexes `read` and `write` by the offset
  // in the window while `read` is set, and goes through write8 and read8 while it is not.
  const DirectWindow& directWindow(uint32_t linear) const {
    return direct_[((linear - kVideoStart) >> 16) % direct_.size()];
  }

 private:
  // True when the range is plain RAM within one segment: block operations can use memcpy.
  bool isPlain(FarPtr p, uint32_t count) const;
  // The direct window the whole range lies in, or null (not video, not direct, or across
  // the end of a segment or a window).
  const DirectWindow* directRange(FarPtr p, uint32_t count) const;
  // An address in A0000h..BFFFFh: the window's arrays when the device offers them, else the
  // device, else plain RAM.
  uint8_t readVideo(uint32_t linear) const {
    const uint32_t slot = (linear - kVideoStart) >> 16;
    if (const DirectWindow& w = direct_[slot]; w.read) return w.read[linear & 0xFFFF];
    if (MappedDevice* d = video_[slot]) return d->readMapped(linear);
    return bytes_[linear];
  }
  void writeVideo(uint32_t linear, uint8_t v) {
    const uint32_t slot = (linear - kVideoStart) >> 16;
    if (const DirectWindow& w = direct_[slot]; w.read) {
      for (int i = 0; i < w.writeCount; ++i) w.write[i][linear & 0xFFFF] = v;
      return;
    }
    if (MappedDevice* d = video_[slot]) {
      d->writeMapped(linear, v);
      return;
    }
    bytes_[linear] = v;
  }
  std::vector<uint8_t> bytes_;
  std::array<MappedDevice*, 2> video_{};  // one slot per 64 KiB of the A0000h..BFFFFh range
  std::array<DirectWindow, 2> direct_{};  // filled in by the mapped devices
};

}  // namespace pc
