/*
 * A real-mode segment:offset pointer with its linear address, a null test and offset arithmetic.
 */
#pragma once
#include <cstdint>

namespace pc {

// A real-mode address: linear = segment * 16 + offset.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;

  constexpr uint32_t linear() const { return uint32_t{segment} * 16u + offset; }
  constexpr bool isNull() const { return segment == 0 && offset == 0; }
  // The offset wraps within the segment: FFF0h plus 20h gives offset 0010h, with the segment
  // unchanged.
  constexpr FarPtr plus(uint16_t bytes) const {
    return FarPtr{segment, static_cast<uint16_t>(offset + bytes)};
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

}  // namespace pc
