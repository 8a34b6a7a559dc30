#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "program/display/mode_x.h"

namespace pelzo {

// The picture file and the bitmap font, above the Mode X layer.
class Graphics {
 public:
  struct Glyph {
    uint16_t width = 0;
    uint16_t height = 0;
    const uint8_t* pixels = nullptr;  // column by column; null for glyph 0
  };
  static constexpr int kGlyphCount = 91;
  static constexpr uint32_t kPlaneBytes = 46080;  // 576 rows of 80 bytes
  static constexpr uint16_t kPictureBlockSize = 11520;
  static constexpr int kNoClip = 640;

  // The layer's start-up: glyph table from the three font blocks, character map, no clipping.
  Graphics(pc::Machine& machine, ModeX& modeX);

  // Loads the picture beside the program into the four planes, a block at a time through the
  // scratch area. A missing picture ends the program in text mode with exit code 1; a short
  // one ends it with exit code 100, still in graphics mode.
  void loadPicture(pc::FarPtr buffer, uint16_t blockSize);

  void drawText(int16_t x, int16_t y, std::string_view s);
  void drawTextTinted(int16_t x, int16_t y, std::string_view s, uint8_t colour);

  int16_t textClipX = kNoClip;

  const std::array<Glyph, kGlyphCount>& glyphTable() const { return glyphTable_; }
  const std::array<uint8_t, 256>& charToGlyph() const { return charToGlyph_; }
  static std::string pictureFileName(const std::string& programPath);

 private:
  void draw(int16_t x, int16_t y, std::string_view s, int tint);

  pc::Machine& machine_;
  ModeX& modeX_;
  std::array<Glyph, kGlyphCount> glyphTable_{};
  std::array<uint8_t, 256> charToGlyph_{};
};

}  // namespace pelzo
