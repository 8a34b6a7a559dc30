// The VGA as a program that drives its registers sees it, and the picture the monitor shows.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "tests/support/vga_helpers.h"

namespace {

using pc::FarPtr;
using pc::Machine;

using namespace testing_vga;

constexpr uint16_t kSeq = 0x3C4, kGc = 0x3CE, kCrtc = 0x3D4;

// Every pixel of video row r gets the colour r mod 256, so a picture row tells which video row
// it shows.
void fillRowPattern(Machine& m, int rows) {
  outIndexed(m, kSeq, 2, 0x0F);
  for (int y = 0; y < rows; ++y)
    for (int c = 0; c < 80; ++c)
      m.memory.write8(FarPtr{0xA000, static_cast<uint16_t>(80 * y + c)}, static_cast<uint8_t>(y));
}

uint8_t pixel(const pc::VgaFrame& f, int x, int y) {
  return f.pixels[static_cast<size_t>(y) * f.width + x];
}

TEST(Vga, PlanarWritesGoThroughTheMapMaskAndReadsThroughTheReadMapSelect) {
  Machine m;
  setUnchained240(m);
  outIndexed(m, kSeq, 2, 0x05);  // planes 0 and 2
  m.memory.write8(FarPtr{0xA000, 1234}, 0x5A);
  outIndexed(m, kSeq, 2, 0x02);
  m.memory.write8(FarPtr{0xA000, 1234}, 0x33);
  const uint8_t expected[4] = {0x5A, 0x33, 0x5A, 0x00};
  for (int p = 0; p < 4; ++p) {
    outIndexed(m, kGc, 4, static_cast<uint8_t>(p));
    EXPECT_EQ(m.memory.read8(FarPtr{0xA000, 1234}), expected[p]) << "plane " << p;
    EXPECT_EQ(m.vga.plane(p)[1234], expected[p]);
  }
  // The last byte of the window reaches the last byte of each plane.
  outIndexed(m, kSeq, 2, 0x08);
  m.memory.write8(FarPtr{0xA000, 0xFFFF}, 0x77);
  EXPECT_EQ(m.vga.plane(3)[0xFFFF], 0x77);
  EXPECT_EQ(m.vga.plane(0)[0xFFFF], 0x00);
}

TEST(Vga, BlockMovesGoThroughTheSamePlanesAsSingleBytes) {
  Machine m;
  setUnchained240(m);
  outIndexed(m, kSeq, 2, 0x06);  // planes 1 and 2
  m.memory.fill(FarPtr{0xA000, 100}, 0x11, 50);
  const uint8_t row[4] = {1, 2, 3, 4};
  outIndexed(m, kSeq, 2, 0x09);  // planes 0 and 3
  m.memory.copyIn(FarPtr{0xA000, 120}, row, 4);
  const uint8_t expected[4][2] = {{0x00, 1}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 1}};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(m.vga.plane(p)[100], expected[p][0]) << "plane " << p;
    EXPECT_EQ(m.vga.plane(p)[120], expected[p][1]) << "plane " << p;
    EXPECT_EQ(m.vga.plane(p)[150], 0) << "plane " << p;
    outIndexed(m, kGc, 4, static_cast<uint8_t>(p));
    uint8_t back[4];
    m.memory.copyOut(back, FarPtr{0xA000, 120}, 4);
    EXPECT_EQ(back[0], expected[p][1]) << "plane " << p;
  }
  // A block that runs past the end of the segment wraps to its start, byte by byte.
  outIndexed(m, kSeq, 2, 0x01);
  m.memory.fill(FarPtr{0xA000, 0xFFFE}, 0x22, 4);
  EXPECT_EQ(m.vga.plane(0)[0xFFFF], 0x22);
  EXPECT_EQ(m.vga.plane(0)[1], 0x22);
  EXPECT_EQ(m.vga.plane(0)[2], 0x00);
}

TEST(Vga, Mode13hChainsFourPlanesAndShows320x200) {
  Machine m;
  setBiosMode(m, 0x13);
  EXPECT_EQ(m.bios.videoMode(), 0x13);
  m.memory.write8(FarPtr{0xA000, 5}, 0x21);                // pixel (5, 0)
  m.memory.write8(FarPtr{0xA000, 320 * 199 + 319}, 0x42);  // the last pixel
  EXPECT_EQ(m.vga.plane(1)[4], 0x21);
  EXPECT_EQ(m.memory.read8(FarPtr{0xA000, 5}), 0x21);
  pc::VgaFrame f = m.vga.render();
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 200);
  EXPECT_TRUE(f.graphics);
  EXPECT_EQ(pixel(f, 5, 0), 0x21);
  EXPECT_EQ(pixel(f, 319, 199), 0x42);
  EXPECT_EQ(pixel(f, 4, 0), 0);
  // The BIOS loads its colours: entry 15 is bright white, entry 31 the top of the grey ramp.
  EXPECT_EQ(f.palette[45], 63);
  EXPECT_EQ(f.palette[93], 63);
}

TEST(Vga, PaletteWritesAndReadsAutoIncrement) {
  Machine m;
  m.cpu.out(0x3C8, 255);
  for (uint8_t v : std::initializer_list<uint8_t>{1, 2, 0x7F, 4, 5, 6})
    m.cpu.out(0x3C9, v);  // entries 255, then 0
  EXPECT_EQ(m.vga.dac()[765], 1);
  EXPECT_EQ(m.vga.dac()[767], 0x3F) << "components are six bits";
  EXPECT_EQ(m.vga.dac()[0], 4) << "the index wraps to entry 0";
  m.cpu.out(0x3C8, 7);
  m.cpu.out(0x3C9, 9);
  m.cpu.out(0x3C9, 9);
  EXPECT_NE(m.vga.dac()[21], 9) << "an entry changes only once its three components are in";
  m.cpu.out(0x3C9, 9);
  EXPECT_EQ(m.vga.dac()[23], 9);
  m.cpu.out(0x3C7, 255);
  std::vector<uint8_t> back;
  for (int i = 0; i < 6; ++i) back.push_back(m.cpu.in(0x3C9));
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 0x3F, 4, 5, 6}));
}

TEST(Vga, CrtcProtectBitGuardsRegisters0To7ExceptLineCompareBit8) {
  Machine m;
  setBiosMode(m, 0x13);
  ASSERT_TRUE(inIndexed(m, kCrtc, 0x11) & 0x80);
  outIndexed(m, kCrtc, 0x06, 0x0D);
  outIndexed(m, kCrtc, 0x07, 0x00);
  EXPECT_EQ(inIndexed(m, kCrtc, 0x06), 0xBF);
  EXPECT_EQ(inIndexed(m, kCrtc, 0x07), 0x0F) << "only bit 4 of register 07h gets through";
  outIndexed(m, kCrtc, 0x12, 0xDF);
  EXPECT_EQ(inIndexed(m, kCrtc, 0x12), 0xDF) << "registers above 7 are never protected";
  outIndexed(m, kCrtc, 0x11, 0x0E);
  outIndexed(m, kCrtc, 0x06, 0x0D);
  EXPECT_EQ(inIndexed(m, kCrtc, 0x06), 0x0D);
}

TEST(Vga, Unchained240ShowsEachPixelOnItsPlaneAndRow) {
  Machine m;
  setUnchained240(m);
  EXPECT_EQ(m.vga.lineCompare(), 0x3FF) << "the split stays closed";
  putPixel(m, 0, 0, 1);
  putPixel(m, 7, 3, 2);
  putPixel(m, 319, 239, 3);
  putPixel(m, 321, 0, 4);  // no clipping: offset 80 of plane 1 is pixel (1, 1)
  pc::VgaFrame f = m.vga.render();
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 240);
  EXPECT_EQ(pixel(f, 0, 0), 1);
  EXPECT_EQ(pixel(f, 7, 3), 2);
  EXPECT_EQ(pixel(f, 319, 239), 3);
  EXPECT_EQ(pixel(f, 1, 1), 4);
  EXPECT_EQ(pixel(f, 6, 3), 0);
  for (uint8_t c : f.palette) ASSERT_EQ(c, 0) << "the palette is all black after the switch";
}

TEST(Vga, StartAddressScrollsAndLineCompareSplits) {
  Machine m;
  setUnchained240(m);
  fillRowPattern(m, 600);
  setStartAddress(m, 80 * 96 + 80 * 5);
  pc::VgaFrame f = m.vga.render();
  EXPECT_EQ(pixel(f, 0, 0), 101);
  EXPECT_EQ(pixel(f, 200, 239), static_cast<uint8_t>(101 + 239));

  // Fully open split: scan lines after 294 show video memory from offset 0, rows 0..92.
  setSplitLine(m, 294);
  EXPECT_EQ(m.vga.lineCompare(), 294);
  f = m.vga.render();
  EXPECT_EQ(pixel(f, 9, 146), 101 + 146);
  EXPECT_EQ(pixel(f, 9, 147), 0);
  EXPECT_EQ(pixel(f, 9, 148), 1);
  EXPECT_EQ(pixel(f, 9, 239), 92);

  // 480 puts the split below the last scan line.
  setSplitLine(m, 480);
  f = m.vga.render();
  EXPECT_EQ(pixel(f, 9, 239), static_cast<uint8_t>(101 + 239));
}

TEST(Vga, MaximumScanLineRepeatsRows) {
  Machine m;
  setUnchained240(m);
  fillRowPattern(m, 240);
  pc::VgaFrame f = m.vga.render();
  for (int y : {0, 1, 2, 100, 239}) EXPECT_EQ(pixel(f, 50, y), y) << "each row on two scan lines";
  outIndexed(m, kCrtc, 0x09, 0x43);  // four scan lines per row
  f = m.vga.render();
  for (int y : {0, 1, 2, 3, 100, 239}) EXPECT_EQ(pixel(f, 50, y), y / 2) << "row " << y;
}

TEST(Vga, ScreenOffAndTextModeShowBlack) {
  Machine m;
  pc::VgaFrame f = m.vga.render();
  EXPECT_FALSE(f.graphics) << "the machine starts in text mode";
  setUnchained240(m);
  fillRowPattern(m, 240);
  m.cpu.out(0x3C8, 0);
  for (int i = 0; i < 768; ++i) m.cpu.out(0x3C9, 30);
  outIndexed(m, kSeq, 1, inIndexed(m, kSeq, 1) | 0x20);
  f = m.vga.render();
  for (uint8_t c : f.palette) ASSERT_EQ(c, 0);
  for (uint8_t p : f.pixels) ASSERT_EQ(p, 0);
  outIndexed(m, kSeq, 1, inIndexed(m, kSeq, 1) & ~0x20);
  f = m.vga.render();
  EXPECT_EQ(pixel(f, 3, 5), 5);
  EXPECT_EQ(f.palette[30], 30);
  setBiosMode(m, 0x03);
  f = m.vga.render();
  EXPECT_FALSE(f.graphics);
  for (uint8_t p : f.pixels) ASSERT_EQ(p, 0);
}

// Counts retrace starts over one virtual second of polling.
int retracesPerSecond(Machine& m) {
  waitRetrace(m);
  uint64_t end = m.clock.now_ns() + 1'000'000'000;
  int count = 0;
  while (true) {
    waitRetrace(m);
    if (m.clock.now_ns() > end) break;
    ++count;
  }
  return count;
}

TEST(Vga, VerticalRetraceFollowsTheCrtcTiming) {
  Machine m;
  EXPECT_EQ(retracesPerSecond(m), 70) << "text mode";
  setBiosMode(m, 0x13);
  EXPECT_EQ(retracesPerSecond(m), 70);
  setUnchained240(m);
  int n = retracesPerSecond(m);
  EXPECT_GE(n, 59);
  EXPECT_LE(n, 60);
  // A wait returns at the start of the pulse, which lasts two scan lines.
  waitRetrace(m);
  EXPECT_TRUE(m.vga.inVerticalRetrace());
  uint64_t t = m.clock.now_ns();
  while (m.cpu.in(0x3DA) & 8) {
  }
  EXPECT_NEAR(static_cast<double>(m.clock.now_ns() - t), 2 * 31778.0, 1500.0);
}

}  // namespace
