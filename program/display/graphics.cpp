/*
 * Builds a glyph table from three packed font blocks and a 256-entry map from character bytes to
 * glyph indices. Glyph 0 is left empty, so a character mapped to it only moves the pen. Loads the
 * picture file named after the program, one block at a time, through a caller's buffer into each
 * of the four planes selected via ModeX. Both text calls share one drawing loop; the tinted one
 * repaints each nonzero pixel except outline pixels.
 */
#include "program/display/graphics.h"

#include "program/common/pc_ports.h"
#include "program/common/program_exit_codes.h"
#include "program/display/font.h"

namespace pelzo {

namespace {
// Each record holds width and height as little-endian 16-bit values, then width*height pixel
// bytes. The result is the offset just past the last record, e.g. w=6, h=8 moves on by 4+48=52.
size_t readGlyphs(const std::vector<uint8_t>& bytes, size_t at, Graphics::Glyph* out, int count) {
  for (int i = 0; i < count; ++i) {
    uint16_t w = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    uint16_t h = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    out[i] = {w, h, bytes.data() + at + 4};
    at += 4 + size_t{w} * h;
  }
  return at;
}
}  // namespace

Graphics::Graphics(pc::Machine& machine, ModeX& modeX) : machine_(machine), modeX_(modeX) {
  const FontBlocks& font = fontBlocks();
  readGlyphs(font.bytes, font.blockB, &glyphTable_[1], 4);
  readGlyphs(font.bytes, font.blockC, &glyphTable_[5], 85);
  readGlyphs(font.bytes, font.blockA, &glyphTable_[90], 1);

  // Glyphs 1..4 and 90 come from blocks B and A; letters, digits, punctuation and umlauts index
  // into block C's glyphs at 5..89.
  for (int c = 1; c <= 4; ++c) charToGlyph_[c] = static_cast<uint8_t>(c);
  charToGlyph_[5] = 90;
  for (int i = 0; i < 26; ++i) {
    charToGlyph_['A' + i] = static_cast<uint8_t>(5 + i);
    charToGlyph_['a' + i] = static_cast<uint8_t>(31 + i);
  }
  for (int i = 0; i < 10; ++i) charToGlyph_['0' + i] = static_cast<uint8_t>(57 + i);
  const std::string_view punctuation = ":;,.#()!?'&/@%-";
  for (size_t i = 0; i < punctuation.size(); ++i)
    charToGlyph_[static_cast<uint8_t>(punctuation[i])] = static_cast<uint8_t>(68 + i);
  charToGlyph_['+'] = 82;
  const uint8_t umlauts[] = {0x8E, 0x99, 0x9A, 0x84, 0x94, 0x81, 0xE1};
  for (int i = 0; i < 7; ++i) charToGlyph_[umlauts[i]] = static_cast<uint8_t>(83 + i);
}

std::string Graphics::pictureFileName(const std::string& programPath) {
  // Drops the last three characters and appends PIC, e.g. "C:\PELZO.EXE" gives "C:\PELZO.PIC".
  std::string name = programPath.substr(0, programPath.size() >= 3 ? programPath.size() - 3 : 0);
  return name + "PIC";
}

void Graphics::loadPicture(pc::FarPtr buffer, uint16_t blockSize) {
  pc::Dos& dos = machine_.dos;
  // A directory or a file we may not read is as good as missing.
  auto handle = dos.open(pictureFileName(dos.programPath()), pc::Dos::OpenMode::kRead);
  if (!handle) {
    pc::Regs regs;
    regs.ax = io::kSetTextMode;
    machine_.cpu.interrupt(io::kVideoService, regs);
    dos.writeStdout("An error occured: I was not able to locate my graphics file PELZO.PIC.\r\n");
    dos.terminate(kExitFailure);
  }
  // With the 11520-byte block size this is 46080/11520 = 4 blocks per plane.
  const uint32_t blocks = kPlaneBytes / blockSize;
  for (int plane = 0; plane < 4; ++plane) {
    for (uint32_t j = 0; j < blocks; ++j) {
      auto n = dos.read(*handle, buffer, blockSize);
      if (!n || *n < blockSize) {
        dos.close(*handle);
        dos.terminate(kExitShortPicture);
      }
      modeX_.selectPlanes(static_cast<uint8_t>(1 << plane));
      // Block j of a plane lands at offset j*blockSize in the video segment.
      machine_.memory.move(pc::FarPtr{screen::kVideoSegment, static_cast<uint16_t>(j * blockSize)},
                           buffer, blockSize);
    }
  }
  dos.close(*handle);
}

void Graphics::drawText(int16_t x, int16_t y, std::string_view s) {
  draw(x, y, s, -1);
}

void Graphics::drawTextTinted(int16_t x, int16_t y, std::string_view s, uint8_t colour) {
  draw(x, y, s, colour);
}

void Graphics::draw(int16_t x, int16_t y, std::string_view s, int tint) {
  // Strings hold at most 255 characters.
  if (s.size() > 255) s = s.substr(0, 255);
  int px = x;
  for (char ch : s) {
    // A byte without a mapping reads glyph 0, whose null pixels take the 5-pixel skip below.
    const Glyph& g = glyphTable_[charToGlyph_[static_cast<uint8_t>(ch)]];
    if (!g.pixels) {
      px += 5;
      continue;
    }
    const uint8_t* p = g.pixels;
    for (int cx = 0; cx < g.width; ++cx) {
      // Pixels are stored column by column, so the inner loop walks the height.
      for (int cy = 0; cy < g.height; ++cy, ++p) {
        uint8_t v = *p;
        // Colour 0 is transparent; clipped pixels still advance p so the next column stays
        // aligned.
        if (v == 0 || px + cx >= textClipX) continue;
        if (tint >= 0 && v != glyph::kOutline) v = static_cast<uint8_t>(tint);
        modeX_.putPixel(static_cast<int16_t>(px + cx), static_cast<int16_t>(y + cy), v);
      }
    }
    // Neighbouring glyphs overlap by three columns, e.g. width 8 advances 5.
    px += g.width - 3;
  }
}

}  // namespace pelzo
