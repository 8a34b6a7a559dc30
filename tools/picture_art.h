#pragma once
#include <cstdint>
#include <vector>

namespace pelzo::art {

constexpr int kWidth = 320;
constexpr int kRows = 576;

// The background picture as one byte per pixel, rows 0..575 of the virtual screen.
std::vector<uint8_t> paintPicture();
// The same, as the file stores it: four planes of 576 rows of 80 bytes.
std::vector<uint8_t> toPlanes(const std::vector<uint8_t>& chunky);

}  // namespace pelzo::art
