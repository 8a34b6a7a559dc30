#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelzo {

// The program's bitmap font as three runs of glyph records (width, height little-endian, then
// the pixels column by column), laid end to end: block A the logo, block B the four channel
// labels, block C the letters, digits and punctuation (glyphs 5..89).
struct FontBlocks {
  std::vector<uint8_t> bytes;
  size_t blockA = 0;
  size_t blockB = 0;
  size_t blockC = 0;
};

// Built once from the art in font_art.cpp; the same bytes on every call.
const FontBlocks& fontBlocks();

namespace glyph {
constexpr uint8_t kOutline = 10;
constexpr uint8_t kLogoOutline = 160;
constexpr uint8_t kLabelShadow = 159;
constexpr int kLogoWidth = 305;
constexpr int kLogoHeight = 81;
constexpr int kLabelWidth = 57;
constexpr int kLabelHeight = 21;
}  // namespace glyph

}  // namespace pelzo
