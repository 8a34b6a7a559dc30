#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace testing_vga {

// What a DOS program does to the VGA, through ports and video memory, for tests.
void outIndexed(pc::Machine& m, uint16_t port, uint8_t index, uint8_t value);
uint8_t inIndexed(pc::Machine& m, uint16_t port, uint8_t index);
void setBiosMode(pc::Machine& m, uint8_t mode);
void waitRetrace(pc::Machine& m);
// Mode 13h turned into the unchained 320 x 240 mode, all black, video memory cleared.
void setUnchained240(pc::Machine& m);
void putPixel(pc::Machine& m, int x, int y, uint8_t colour);
void setSplitLine(pc::Machine& m, uint16_t line);
void setStartAddress(pc::Machine& m, uint16_t offset);
void setDacEntry(pc::Machine& m, uint8_t index, uint8_t r, uint8_t g, uint8_t b);

// A PNG decoded with libpng, for checking what the host wrote.
struct DecodedPng {
  bool ok = false;
  int width = 0, height = 0, bitDepth = 0, colourType = -1;
  std::vector<uint8_t> indices;  // width * height
  std::vector<uint8_t> palette;  // 3 bytes per entry
  bool hasTime = false;
  uint8_t at(int x, int y) const { return indices[static_cast<size_t>(y) * width + x]; }
};
DecodedPng decodePng(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);

}  // namespace testing_vga
