#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vga.h"

namespace pc::host {

// Writes the frame as an 8-bit indexed PNG whose palette is the DAC's 256 colours (six-bit
// components scaled to eight bits), so every pixel's palette index can be read back. The file
// carries no time stamp: the same frame always gives the same bytes. It is a capture file
// (capture_file.h): the name gets the whole picture or stays as it was.
// Returns an empty string on success, else a one-line reason.
std::string writeIndexedPng(const std::string& path, const VgaFrame& frame);

// Six-bit DAC component to eight bits, 63 becoming 255.
constexpr uint8_t dacTo8Bit(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// The frame in colours, a 32-bit word a pixel: 0xFFRRGGBB, into `argb` (resized to fit).
void toArgb(const VgaFrame& frame, std::vector<uint32_t>& argb);

}  // namespace pc::host
