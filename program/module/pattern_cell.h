#pragma once
#include <cstdint>

#include "platform/far_ptr.h"
#include "platform/memory.h"

namespace pelzo {

// One channel's note on one row of a pattern, as its four bytes hold it:
//   byte 0: bits 4..7 of the instrument number, bits 8..11 of the period
//   byte 1: bits 0..7 of the period
//   byte 2: bits 0..3 of the instrument number, the effect
//   byte 3: the effect's parameter
struct PatternCell {
  static constexpr uint16_t kBytes = 4;

  uint16_t period = 0;     // 0: no note
  uint8_t instrument = 0;  // 0: none; a sound module's cells hold 1..31
  uint8_t effect = 0;      // 0..15
  uint8_t parameter = 0;

  static constexpr PatternCell fromBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return PatternCell{static_cast<uint16_t>((b0 & 0x0F) << 8 | b1),
                       static_cast<uint8_t>((b0 & 0xF0) | b2 >> 4), static_cast<uint8_t>(b2 & 0x0F),
                       b3};
  }
  // The cell at `at`, read from memory.
  static PatternCell read(const pc::Memory& memory, pc::FarPtr at) {
    return fromBytes(memory.read8(at), memory.read8(at.plus(1)), memory.read8(at.plus(2)),
                     memory.read8(at.plus(3)));
  }
};

}  // namespace pelzo
