/*
 * Drives an emulated VGA the way a DOS program does, through index/data port pairs, BIOS interrupt
 * 10h, the retrace status bit and writes to segment A000h. It also decodes PNGs with libpng and
 * reads raw files so tests can check what the host wrote. Most helpers are one short port
 * sequence, and setUnchained240 strings many of them into a whole mode switch.
 */
#include "tests/support/vga_helpers.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace testing_vga {

using pc::FarPtr;
constexpr uint16_t kSeq = 0x3C4, kCrtc = 0x3D4;

void outIndexed(pc::Machine& m, uint16_t port, uint8_t index, uint8_t value) {
  m.cpu.out(port, index);
  m.cpu.out(static_cast<uint16_t>(port + 1), value);
}

uint8_t inIndexed(pc::Machine& m, uint16_t port, uint8_t index) {
  m.cpu.out(port, index);
  return m.cpu.in(static_cast<uint16_t>(port + 1));
}

void setBiosMode(pc::Machine& m, uint8_t mode) {
  pc::Regs r;
  r.ax = mode;
  m.cpu.interrupt(0x10, r);
}

// The first loop lets any retrace already under way finish, so the second returns at the start of
// a new one rather than partway through.
void waitRetrace(pc::Machine& m) {
  while (m.cpu.in(0x3DA) & 8) {
  }
  while (!(m.cpu.in(0x3DA) & 8)) {
  }
}

void setUnchained240(pc::Machine& m) {
  waitRetrace(m);
  setBiosMode(m, 0x13);
  waitRetrace(m);
  // Blanking the screen (sequencer 1, bit 20h) while the 256 DAC entries are zeroed keeps the
  // switch from showing; the bit is cleared again afterwards.
  outIndexed(m, kSeq, 1, inIndexed(m, kSeq, 1) | 0x20);
  m.cpu.out(0x3C8, 0);
  for (int i = 0; i < 768; ++i) m.cpu.out(0x3C9, 0);
  outIndexed(m, kSeq, 1, inIndexed(m, kSeq, 1) & ~0x20);
  outIndexed(m, kSeq, 4, 0x06);
  // The misc output write is made with the sequencer held in reset (index 0 = 01h) and released
  // again (03h) afterwards.
  outIndexed(m, kSeq, 0, 0x01);
  m.cpu.out(0x3C2, 0xE3);
  outIndexed(m, kSeq, 0, 0x03);
  // Clearing bit 7 of CRTC 11h lifts the write protection on registers 0 to 7; without it the
  // table's writes to 06h and 07h would be masked.
  outIndexed(m, kCrtc, 0x11, inIndexed(m, kCrtc, 0x11) & 0x7F);
  const uint8_t crtc[][2] = {{0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x41}, {0x10, 0xEA}, {0x11, 0xAC},
                             {0x12, 0xDF}, {0x14, 0x00}, {0x15, 0xE7}, {0x16, 0x06}, {0x17, 0xE3}};
  for (auto& [index, value] : crtc) outIndexed(m, kCrtc, index, value);
  // With all four planes enabled, 32768 word writes cover the whole 64 KiB window and so clear
  // every plane at once.
  outIndexed(m, kSeq, 2, 0x0F);
  for (uint32_t i = 0; i < 32768; ++i)
    m.memory.write16(FarPtr{0xA000, static_cast<uint16_t>(2 * i)}, 0);
}

void putPixel(pc::Machine& m, int x, int y, uint8_t colour) {
  // Four pixels share a byte offset, one per plane, and a row is 80 bytes. Example: (7, 3) goes to
  // plane 3 (mask 08h) at offset 1 + 240 = 241. Nothing is clipped, so x = 321 lands on pixel (1,
  // 1).
  outIndexed(m, kSeq, 2, static_cast<uint8_t>(1 << (x % 4)));
  m.memory.write8(FarPtr{0xA000, static_cast<uint16_t>(x / 4 + 80 * y)}, colour);
}

void setSplitLine(pc::Machine& m, uint16_t line) {
  // The 10-bit line compare is split: bit 8 goes to bit 4 of 07h, bit 9 to bit 6 of 09h, and the
  // low byte to 18h. Example: 294 = 126h sets 07h bit 4, clears 09h bit 6 and writes 26h.
  outIndexed(m, kCrtc, 0x07,
             static_cast<uint8_t>((inIndexed(m, kCrtc, 0x07) & ~0x10) | ((line >> 4) & 0x10)));
  outIndexed(m, kCrtc, 0x09,
             static_cast<uint8_t>((inIndexed(m, kCrtc, 0x09) & ~0x40) | ((line >> 3) & 0x40)));
  outIndexed(m, kCrtc, 0x18, static_cast<uint8_t>(line));
}

void setStartAddress(pc::Machine& m, uint16_t offset) {
  // Low byte to 0Dh, high byte to 0Ch; 8080 = 1F90h gives 90h and 1Fh.
  outIndexed(m, kCrtc, 0x0D, static_cast<uint8_t>(offset));
  outIndexed(m, kCrtc, 0x0C, static_cast<uint8_t>(offset >> 8));
}

void setDacEntry(pc::Machine& m, uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  m.cpu.out(0x3C8, index);
  m.cpu.out(0x3C9, r);
  m.cpu.out(0x3C9, g);
  m.cpu.out(0x3C9, b);
}

namespace {
bool decodeInto(std::FILE* f, DecodedPng& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng longjmps back here on any read error, and the structures are freed before failing.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &plte, &count))
    for (int i = 0; i < count; ++i) {
      out.palette.push_back(plte[i].red);
      out.palette.push_back(plte[i].green);
      out.palette.push_back(plte[i].blue);
    }
  out.indices.assign(static_cast<size_t>(out.width) * out.height, 0);
  for (int y = 0; y < out.height; ++y)
    png_read_row(png, out.indices.data() + static_cast<size_t>(y) * out.width, nullptr);
  png_read_end(png, info);
  png_timep time = nullptr;
  // Checked after png_read_end so that a tIME chunk placed after the image data is seen too.
  out.hasTime = png_get_tIME(png, info, &time) != 0;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
}  // namespace

DecodedPng decodePng(const std::string& path) {
  DecodedPng out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives ok = false and empty fields.
  if (!f) return out;
  out.ok = decodeInto(f, out);
  std::fclose(f);
  return out;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_vga
