/*
 * Builds wider reads and writes from byte accesses and gives block operations three routes. Plain
 * RAM uses memcpy or memset. A range that lies wholly in one video window the device currently
 * exposes uses that window's arrays. Anything else goes through a byte loop over read8 and write8,
 * with the offset wrapping within the segment.
 */
#include "platform/memory.h"

#include <cstring>
#include <stdexcept>

namespace pc {

Memory::Memory() : bytes_(kSize, 0) {}

void Memory::write16(FarPtr p, uint16_t v) {
  write8(p, static_cast<uint8_t>(v));
  write8(p.plus(1), static_cast<uint8_t>(v >> 8));
}

uint32_t Memory::read32(FarPtr p) const {
  return read16(p) | (uint32_t{read16(p.plus(2))} << 16);
}

void Memory::write32(FarPtr p, uint32_t v) {
  write16(p, static_cast<uint16_t>(v));
  write16(p.plus(2), static_cast<uint16_t>(v >> 16));
}

FarPtr Memory::readFar(FarPtr p) const {
  return FarPtr{read16(p.plus(2)), read16(p)};
}

void Memory::writeFar(FarPtr p, FarPtr v) {
  write16(p, v.offset);
  write16(p.plus(2), v.segment);
}

bool Memory::isPlain(FarPtr p, uint32_t count) const {
  uint32_t start = p.linear();
  // The range must not wrap past offset FFFFh (offset FFF0h with 32 bytes gives 10010h and fails),
  // must stay within the array, and must lie wholly below A0000h or at or above C0000h.
  return uint32_t{p.offset} + count <= 0x10000 && start + count <= kSize &&
         (start + count <= kVideoStart || start >= kVideoEnd);
}

const DirectWindow* Memory::directRange(FarPtr p, uint32_t count) const {
  const uint32_t start = p.linear();
  if (count == 0 || uint32_t{p.offset} + count > 0x10000 || start < kVideoStart ||
      start >= kVideoEnd)
    return nullptr;
  const uint32_t slot = (start - kVideoStart) >> 16;
  // Slot 0 is A0000h..AFFFFh and slot 1 is B0000h..BFFFFh; a range such as AFFF0h for 32 bytes
  // spans both and is refused.
  if (((start + count - 1 - kVideoStart) >> 16) != slot) return nullptr;
  const DirectWindow& w = direct_[slot];
  return w.read ? &w : nullptr;
}

void Memory::fill(FarPtr dst, uint8_t value, uint32_t count) {
  if (isPlain(dst, count)) {
    std::memset(bytes_.data() + dst.linear(), value, count);
    return;
  }
  if (const DirectWindow* w = directRange(dst, count)) {
    const uint32_t at = dst.linear() & 0xFFFF;
    // Each write array gets the bytes, as writeVideo does for a single byte.
    for (int i = 0; i < w->writeCount; ++i) std::memset(w->write[i] + at, value, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) write8(dst.plus(static_cast<uint16_t>(i)), value);
}

void Memory::copyIn(FarPtr dst, const uint8_t* src, uint32_t count) {
  if (isPlain(dst, count)) {
    std::memcpy(bytes_.data() + dst.linear(), src, count);
    return;
  }
  if (const DirectWindow* w = directRange(dst, count)) {
    const uint32_t at = dst.linear() & 0xFFFF;
    for (int i = 0; i < w->writeCount; ++i) std::memcpy(w->write[i] + at, src, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) write8(dst.plus(static_cast<uint16_t>(i)), src[i]);
}

void Memory::copyOut(uint8_t* dst, FarPtr src, uint32_t count) const {
  if (isPlain(src, count)) {
    std::memcpy(dst, bytes_.data() + src.linear(), count);
    return;
  }
  if (const DirectWindow* w = directRange(src, count)) {
    std::memcpy(dst, w->read + (src.linear() & 0xFFFF), count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) dst[i] = read8(src.plus(static_cast<uint16_t>(i)));
}

void Memory::move(FarPtr dst, FarPtr src, uint32_t count) {
  // Runs forward, byte by byte, with no memmove, so an overlapping move toward higher addresses
  // repeats the leading bytes, as a forward REP MOVSB does.
  for (uint32_t i = 0; i < count; ++i) {
    auto k = static_cast<uint16_t>(i);
    write8(dst.plus(k), read8(src.plus(k)));
  }
}

void Memory::mapDevice(uint32_t first, uint32_t endExclusive, MappedDevice* device) {
  if (first < kVideoStart || endExclusive > kVideoEnd || first >= endExclusive ||
      (first & 0xFFFF) != 0 || (endExclusive & 0xFFFF) != 0)
    throw std::invalid_argument("mapped windows are whole 64 KiB pieces of A0000h..BFFFFh");
  for (uint32_t a = first; a < endExclusive; a += 0x10000) {
    video_[(a - kVideoStart) >> 16] = device;
    DirectWindow& window = direct_[(a - kVideoStart) >> 16];
    // Each slot's window is reset before the device gets it, so no arrays of a former device
    // remain; a null device leaves the slot to plain RAM.
    window = DirectWindow{};
    if (device) device->attachDirectWindow(&window);
  }
}

}  // namespace pc
