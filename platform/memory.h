#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/far_ptr.h"

namespace pc {

// Handler for a memory-mapped device window (the VGA's A0000h..AFFFFh).
class MappedDevice {
 public:
  virtual ~MappedDevice() = default;
  virtual uint8_t readMapped(uint32_t linear) = 0;
  virtual void writeMapped(uint32_t linear, uint8_t value) = 0;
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
  uint16_t read16(FarPtr p) const;  // little-endian, offset wraps within the segment
  void write16(FarPtr p, uint16_t v);
  uint32_t read32(FarPtr p) const;
  void write32(FarPtr p, uint32_t v);
  FarPtr readFar(FarPtr p) const;  // offset word, then segment word
  void writeFar(FarPtr p, FarPtr v);

  uint8_t read8(uint32_t linear) const;
  void write8(uint32_t linear, uint8_t v);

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

 private:
  // True when the range is plain RAM within one segment: block operations can use memcpy.
  bool isPlain(FarPtr p, uint32_t count) const;
  MappedDevice* deviceAt(uint32_t linear) const {
    return (linear >= kVideoStart && linear < kVideoEnd) ? video_[(linear - kVideoStart) >> 16]
                                                         : nullptr;
  }
  std::vector<uint8_t> bytes_;
  std::array<MappedDevice*, 2> video_{};  // one slot per 64 KiB of the A0000h..BFFFFh range
};

}  // namespace pc
