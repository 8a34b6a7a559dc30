/*
 * Holds the register values a software interrupt or far call passes in and out, with byte getters
 * for the halves of AX, CX and DX and setters that replace one half while keeping the other; BX
 * has only a low-half setter.
 */
#pragma once
#include <cstdint>

namespace pc {

// The general registers a software interrupt or a far call passes in and out.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  bool carry = false;
  bool zero = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  // For example, ax = 1234h and setAh(56h) keep the low 34h and give 5634h.
  void setAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void setAl(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void setBl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void setCh(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void setCl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void setDh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  void setDl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

}  // namespace pc
