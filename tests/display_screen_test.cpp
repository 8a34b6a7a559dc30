// The display on the VGA: the mode switch and registers, the palette, the picture file, and
// the playback and end screens as video memory holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/machine.h"
#include "program/display/graphics.h"
#include "program/display/mode_x.h"
#include "program/display/screens.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pelzo::Graphics;
using pelzo::ModeX;
using pelzo::Screens;

// Sits on the VGA's ports, passes every access on and keeps a log of the writes.
class PortTrace : public pc::PortDevice {
 public:
  // Claiming the whole 0x3C0–0x3DF range sends every VGA register access made through the
  // machine's port space here first. Reads are passed to the card and not logged; only writes go
  // into `writes`.
  PortTrace(pc::Machine& m) : vga_(m.vga) { m.ports.claim(0x3C0, 0x3DF, this); }
  uint8_t readPort(uint16_t port) override { return vga_.readPort(port); }
  // The write is logged before it is forwarded, so the log order is exactly the order in which the
  // card received the writes.
  void writePort(uint16_t port, uint8_t value) override {
    writes.push_back({port, value});
    vga_.writePort(port, value);
  }
  // Index/data pairs written to one register block, in order, skipping DAC and status traffic.
  std::vector<std::pair<uint8_t, uint8_t>> indexed(uint16_t indexPort) const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    // The index starts at -1, so data writes made before any index write are dropped. A run of
    // data writes after one index write is paired with that same index: 0x3C4←2, 0x3C5←1, 0x3C5←2
    // gives {2,1} and {2,2}.
    int index = -1;
    for (auto [port, value] : writes) {
      if (port == indexPort) index = value;
      if (port == indexPort + 1 && index >= 0) out.push_back({static_cast<uint8_t>(index), value});
    }
    return out;
  }
  // Every colour written to one DAC entry, in order.
  std::vector<std::array<uint8_t, 3>> dacWrites(uint8_t entry) const {
    std::vector<std::array<uint8_t, 3>> out;
    // This follows the DAC's auto-increment. A write to 0x3C8 sets the entry and restarts the
    // component count; every third byte to 0x3C9 completes one colour, and the index moves on with
    // a wrap at 256. For example, 0x3C8←9 followed by six data bytes gives one colour for entry 9
    // and one for entry 10.
    int index = 0, component = 0;
    std::array<uint8_t, 3> rgb{};
    for (auto [port, value] : writes) {
      if (port == 0x3C8) index = value, component = 0;
      if (port != 0x3C9) continue;
      rgb[component++] = value;
      if (component == 3) {
        if (index == entry) out.push_back(rgb);
        index = (index + 1) & 0xFF, component = 0;
      }
    }
    return out;
  }
  std::vector<std::pair<uint16_t, uint8_t>> writes;

 private:
  pc::Vga& vga_;
};

// Only the program path is set; every other setting keeps the default of pc::MachineConfig.
pc::MachineConfig configIn(const std::string& programPath) {
  pc::MachineConfig config;
  config.programPath = programPath;
  return config;
}

// Members are built in declaration order, and each later member is handed the ones before it.
// Because trace comes right after machine, any port write that modeX, graphics or screens make,
// even while being built, passes through the trace.
struct Display {
  // The default path is the built program. The picture tests pass a PLAYER.EXE in a temporary
  // directory, so that the picture file is looked for beside it.
  explicit Display(const std::string& programPath = PELZO_BINARY_DIR "/PELZO.EXE")
      : machine(configIn(programPath)),
        trace(machine),
        modeX(machine),
        graphics(machine, modeX),
        screens(machine, modeX, graphics) {
    // DOS text output is gathered in `output`, so the tests can check an error message or its
    // absence.
    machine.dos.setOutput([this](std::string_view s) { output += s; });
  }
  // This uses Mode X addressing: the plane is x & 3 and the offset is 80 * y + x / 4. For example,
  // (6, 10) is plane 2, offset 801.
  uint8_t pixel(int x, int y) const {
    return machine.vga.plane(x & 3)[static_cast<uint32_t>(80 * y + x / 4)];
  }
  std::array<uint8_t, 3> dac(int entry) const {
    const auto& d = machine.vga.dac();
    return {d[3 * entry], d[3 * entry + 1], d[3 * entry + 2]};
  }
  pc::Machine machine;
  PortTrace trace;
  ModeX modeX;
  Graphics graphics;
  Screens screens;
  std::string output;
};

// Offset 1234 of every plane is seeded with 77, so the test can later see that setModeX cleared
// video memory.
TEST(ModeXRegisters, SetModeXProgramsTheUnchained240LineMode) {
  Display d;
  for (int p = 0; p < 4; ++p) d.machine.vga.plane(p)[1234] = 77;
  d.modeX.setModeX();

  EXPECT_EQ(d.machine.bios.videoMode(), 0x13);
  auto seq = d.trace.indexed(0x3C4);
  // The expected values come from the value register 1 holds after the switch. They are that value
  // with 0x20 added (the screen blanked), then the plain value, then the other registers in this
  // exact order.
  const std::vector<std::pair<uint8_t, uint8_t>> expectSeq = {
      {0x01, static_cast<uint8_t>(d.machine.vga.sequencer(1) | 0x20)},
      {0x01, d.machine.vga.sequencer(1)},
      {0x04, 0x06},
      {0x00, 0x01},
      {0x00, 0x03},
      {0x02, 0x0F}};
  EXPECT_EQ(seq, expectSeq);
  auto crtc = d.trace.indexed(0x3D4);
  // Eleven CRTC writes are expected. The first goes to 0x11 with bit 7 clear, the standard VGA
  // write-protect bit for the low registers, before the ten mode values are written.
  ASSERT_EQ(crtc.size(), 11u);
  EXPECT_EQ(crtc[0].first, 0x11);
  EXPECT_EQ(crtc[0].second & 0x80, 0);
  const std::vector<std::pair<uint8_t, uint8_t>> expectCrtc = {
      {0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x41}, {0x10, 0xEA}, {0x11, 0xAC},
      {0x12, 0xDF}, {0x14, 0x00}, {0x15, 0xE7}, {0x16, 0x06}, {0x17, 0xE3}};
  EXPECT_EQ(std::vector(crtc.begin() + 1, crtc.end()), expectCrtc);
  // The screen goes dark before the DAC is cleared and the mode is changed.
  size_t blank = 0, dacClear = 0, misc = 0;
  for (size_t i = 0; i < d.trace.writes.size(); ++i) {
    auto [port, value] = d.trace.writes[i];
    if (!blank && port == 0x3C5 && (value & 0x20)) blank = i;
    if (!dacClear && port == 0x3C8) dacClear = i;
    if (port == 0x3C2) {
      misc = i;
      EXPECT_EQ(value, 0xE3);
    }
  }
  EXPECT_LT(blank, dacClear);
  EXPECT_LT(dacClear, misc);
  for (int e = 0; e < 256; ++e) EXPECT_EQ(d.dac(e), (std::array<uint8_t, 3>{0, 0, 0}));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(d.machine.vga.plane(p)[1234], 0);
  EXPECT_FALSE(d.machine.vga.screenOff());
  EXPECT_EQ(d.machine.vga.crtc(0x09), 0x41);  // line compare bit 9 set: the split stays closed
}

TEST(ModeXRegisters, SplitLineAndStartAddress) {
  Display d;
  d.modeX.setModeX();
  // 480 is 0x1E0. Its low byte 0xE0 goes to CRTC 0x18, bit 8 goes to bit 4 of 0x07, and bit 9 goes
  // to bit 6 of 0x09. For 0x226 the low byte is 0x26, bit 8 is clear and bit 9 is set.
  d.modeX.setSplitLine(480);
  EXPECT_EQ(d.machine.vga.crtc(0x18), 0xE0);
  EXPECT_EQ(d.machine.vga.crtc(0x07) & 0x10, 0x10);
  EXPECT_EQ(d.machine.vga.crtc(0x09) & 0x40, 0);
  EXPECT_EQ(d.machine.vga.crtc(0x09) & 0x3F, 0x01);  // the other bits are kept
  d.modeX.setSplitLine(0x226);
  EXPECT_EQ(d.machine.vga.crtc(0x18), 0x26);
  EXPECT_EQ(d.machine.vga.crtc(0x07) & 0x10, 0);
  EXPECT_EQ(d.machine.vga.crtc(0x09) & 0x40, 0x40);
  EXPECT_EQ(d.machine.vga.lineCompare(), 0x226);

  // The log is cleared first, so only the four writes of the start address are compared. The low
  // byte (index 0x0D) goes out before the high byte (index 0x0C).
  d.trace.writes.clear();
  d.modeX.setStartAddress(0x6900);
  const std::vector<std::pair<uint16_t, uint8_t>> order = {
      {0x3D4, 0x0D}, {0x3D5, 0x00}, {0x3D4, 0x0C}, {0x3D5, 0x69}};
  EXPECT_EQ(d.trace.writes, order);
  EXPECT_EQ(d.machine.vga.startAddress(), 0x6900);
}

TEST(ModeXRegisters, PixelsLandInTheirPlanesWithoutClipping) {
  Display d;
  d.modeX.setModeX();
  d.modeX.putPixel(321, 0, 42);  // no clipping: this is pixel (1, 1)
  EXPECT_EQ(d.machine.vga.plane(1)[80], 42);
  EXPECT_EQ(d.pixel(1, 1), 42);
  // For (6, 10) the plane is 6 & 3 = 2, so the map mask becomes 1 << 2, and the offset is 80 * 10
  // + 6 / 4 = 801.
  d.modeX.putPixel(6, 10, 9);
  EXPECT_EQ(d.machine.vga.sequencer(2), 1 << 2);
  EXPECT_EQ(d.machine.vga.plane(2)[801], 9);
  // The selected-plane write leaves the map mask alone and writes to every plane it enables.
  d.modeX.selectPlanes(0x0F);
  // (8, 2) is offset 80 * 2 + 8 / 4 = 162. With mask 0x0F the value lands in all four planes.
  d.modeX.putPixelSelectedPlane(8, 2, 5);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(d.machine.vga.plane(p)[162], 5);
}

TEST(ModeXPalette, EntriesOfTheFixedPalette) {
  Display d;
  d.modeX.setModeX();
  // Components are clamped into 0..63, so 70 becomes 63 and -3 becomes 0. The entry is set back to
  // black before the palette is built, and entry 3 is checked as black below.
  d.modeX.setPaletteEntry(3, 70, -3, 20);
  EXPECT_EQ(d.dac(3), (std::array<uint8_t, 3>{63, 0, 20}));
  d.modeX.setPaletteEntry(3, 0, 0, 0);
  d.modeX.buildPalette();
  d.modeX.setGlyphBodyColours();
  const std::map<int, std::array<uint8_t, 3>> expected = {
      {10, {0, 0, 0}},     {11, {60, 45, 0}},   {12, {60, 0, 0}},    {13, {10, 50, 10}},
      {18, {0, 0, 2}},     {19, {20, 0, 0}},    {20, {0, 0, 0}},     {40, {0, 20, 0}},
      {41, {0, 20, 0}},    {50, {0, 56, 0}},    {51, {0, 60, 0}},    {78, {54, 6, 0}},
      {79, {50, 0, 0}},    {86, {52, 7, 7}},    {101, {62, 42, 0}},  {102, {60, 39, 0}},
      {134, {60, 7, 0}},   {135, {15, 15, 15}}, {158, {61, 61, 61}}, {159, {15, 10, 5}},
      {160, {0, 0, 0}},    {161, {59, 0, 0}},   {162, {63, 0, 0}},   {165, {50, 0, 0}},
      {167, {36, 0, 0}},   {170, {50, 0, 0}},   {172, {63, 54, 0}},  {177, {36, 26, 0}},
      {181, {0, 49, 0}},   {187, {0, 26, 0}},   {190, {0, 40, 0}},   {191, {63, 60, 0}},
      {192, {55, 45, 0}},  {193, {40, 30, 0}},  {194, {55, 45, 0}},  {195, {60, 20, 0}},
      {196, {40, 0, 0}},   {197, {55, 0, 0}},   {198, {63, 0, 0}},   {199, {55, 0, 0}},
      {200, {40, 0, 0}},   {201, {0, 0, 1}},    {220, {6, 0, 20}},   {221, {63, 0, 0}},
      {222, {63, 50, 0}},  {223, {0, 50, 0}},   {224, {20, 20, 60}}, {225, {20, 20, 20}},
      {226, {45, 45, 45}}, {227, {0, 63, 0}},   {231, {0, 0, 1}},    {250, {6, 0, 20}}};
  for (auto& [entry, rgb] : expected) EXPECT_EQ(d.dac(entry), rgb) << "entry " << entry;
  // These entries fall outside the ranges the palette sets, so they must stay black after
  // buildPalette.
  for (int entry : {0, 3, 9, 14, 17, 87, 100, 228, 230, 251, 254, 255})
    EXPECT_EQ(d.dac(entry), (std::array<uint8_t, 3>{0, 0, 0})) << "entry " << entry;

  d.modeX.setEndScreenPalette();
  const std::map<int, std::array<uint8_t, 3>> endScreen = {
      {201, {0, 0, 0}},  {205, {4, 0, 12}}, {209, {8, 0, 24}}, {210, {9, 0, 27}},
      {215, {4, 0, 12}}, {218, {1, 0, 3}},  {219, {0, 0, 0}},  {220, {0, 0, 0}}};
  for (auto& [entry, rgb] : endScreen) EXPECT_EQ(d.dac(entry), rgb) << "entry " << entry;
}

// A picture file with a pattern that tells plane and offset apart.
std::vector<uint8_t> patternPicture(size_t size = 4 * 46080) {
  // Each byte is plane * 61 + offset * 7 + i / 1000, truncated to 8 bits. The plane term separates
  // the planes, and the i / 1000 term breaks the 256-byte period of offset * 7. For example, i =
  // 46080 (plane 1, offset 0) gives 61 + 0 + 46 = 107.
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i / 46080) * 61 + (i % 46080) * 7 + i / 1000);
  return bytes;
}

class PictureLoadTest : public pelzo::test::TempDirTest {
 protected:
  void SetUp() override { TempDirTest::SetUp(); }
  void writePicture(const std::vector<uint8_t>& bytes) {
    // The picture is written as PLAYER.PIC because the Display is given PLAYER.EXE in the same
    // directory, and the program takes the picture's name from its own path.
    std::ofstream(dir / "PLAYER.PIC", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Runs the load as the program does: Mode X first, the first output half as scratch.
  int load(Display& d) {
    // machine.run returns the program's exit code: 0 for a normal load, or the code the load ends
    // with on failure.
    return d.machine.run([&] {
      d.modeX.setModeX();
      d.graphics.loadPicture(pc::FarPtr{0x3000, 0}, Graphics::kPictureBlockSize);
    });
  }
};

TEST_F(PictureLoadTest, FourBlocksPerPlaneStraightIntoVideoMemory) {
  auto bytes = patternPicture();
  writePicture(bytes);
  Display d((dir / "PLAYER.EXE").string());
  d.trace.writes.clear();
  EXPECT_EQ(load(d), 0);
  // Every 97th offset of every plane is sampled against the file, plane by plane.
  for (int p = 0; p < 4; ++p)
    for (uint32_t o = 0; o < 46080; o += 97)
      ASSERT_EQ(d.machine.vga.plane(p)[o], bytes[p * 46080 + o]);
  // setModeX also writes a map mask of 0x0F, which is skipped here. The rest show each plane
  // selected four times in a row, planes 0 to 3 in order.
  std::vector<uint8_t> masks;
  for (auto [index, value] : d.trace.indexed(0x3C4))
    if (index == 2 && value != 0x0F) masks.push_back(value);
  EXPECT_EQ(masks, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8}));
  EXPECT_EQ(d.machine.dos.openFileCount(), 0u);
  EXPECT_TRUE(d.output.empty());
}

TEST_F(PictureLoadTest, MissingUnreadableOrDirectoryEndsInTextModeWithExitOne) {
  // Variant 0 has no picture file at all. Variant 1 has a directory named PLAYER.PIC. Each variant
  // gets a fresh Display, so no state carries over, and both must print the same message, return 1
  // and leave graphics for text mode 0x03.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 1) fs::create_directories(dir / "PLAYER.PIC");
    Display d((dir / "PLAYER.EXE").string());
    EXPECT_EQ(load(d), 1);
    EXPECT_EQ(d.output,
              "An error occured: I was not able to locate my graphics file PELZO.PIC.\r\n");
    EXPECT_EQ(d.machine.bios.videoMode(), 0x03);
    EXPECT_FALSE(d.machine.vga.graphicsMode());
  }
}

TEST_F(PictureLoadTest, ShortFileEndsWithExit100InGraphicsMode) {
  // A file one byte short of 4 × 46080 gives exit code 100 with no message. The card stays in
  // graphics mode and the file is closed.
  writePicture(patternPicture(4 * 46080 - 1));
  Display d((dir / "PLAYER.EXE").string());
  EXPECT_EQ(load(d), 100);
  EXPECT_TRUE(d.output.empty());
  EXPECT_TRUE(d.machine.vga.graphicsMode());
  EXPECT_EQ(d.machine.dos.openFileCount(), 0u);
}

TEST(PictureFileName, LastThreeCharactersBecomePic) {
  // The last three characters are replaced by PIC whatever they were. A path shorter than three
  // characters becomes just "PIC".
  EXPECT_EQ(Graphics::pictureFileName("C:\\PLAYER\\PELZO.EXE"), "C:\\PLAYER\\PELZO.PIC");
  EXPECT_EQ(Graphics::pictureFileName("/opt/pelzo/pelzo"), "/opt/pelzo/pePIC");
  EXPECT_EQ(Graphics::pictureFileName("AB"), "PIC");
}

// --- The screens ---

pelzo::Module module(int instruments, const std::string& title,
                     const std::string& name = "sample") {
  pelzo::Module m;
  m.title = title;
  m.instrumentCount = static_cast<uint16_t>(instruments);
  m.statisticsLine = "120 kb, 42 patterns, 14 instruments.";
  for (int i = 1; i <= 31; ++i) {
    // Every instrument up to the count gets a name, but instrument 7 gets no sample data. This
    // makes it the one number shown in another tint. Instruments above the count get neither a
    // name nor data.
    bool filled = i <= instruments && i != 7;
    m.instruments[i].hasSampleData = filled;
    if (i <= instruments) m.displayNames[i] = name;
  }
  return m;
}

struct ScreenRun {
  struct Pixel {
    int x, y;
    uint8_t colour;
  };
  // putPixel is wrapped so that every pixel is both recorded and drawn through the original
  // routine. This lets the tests read the drawing order and video memory from the same run.
  explicit ScreenRun(const pelzo::Module& m) {
    auto inner = d.modeX.putPixel;
    d.modeX.putPixel = [this, inner](int16_t x, int16_t y, uint8_t c) {
      drawn.push_back({x, y, c});
      inner(x, y, c);
    };
    pelzo::PlayerOptions options;
    pelzo::SbCard card;
    d.screens.buildPlaybackScreen(m, options, card, pc::FarPtr{0x3000, 0});
  }
  Display d;
  std::vector<Pixel> drawn;
};

TEST(PlaybackScreen, InstrumentNumbersAreTintedByTheirMarker) {
  ScreenRun run(module(31, "title"));
  // From y 336, each instrument takes 15 rows. Numbers 1–15 sit at x 0–14 (instrument row / 15),
  // and numbers 16–31 sit at x 160–174 (row / 15 + 16). For example, y 444 at x 5 is instrument 7.
  // Outline colour 10 is skipped, and only colours from 221 up count as tints.
  std::map<int, std::set<int>> colours;  // instrument -> tint colours of its number
  for (const auto& p : run.drawn) {
    if (p.y < 336 || p.colour == 10) continue;
    int row = p.y - 336, inst = 0;
    if (p.x <= 14 && row % 15 <= 14) inst = row / 15;
    if (p.x >= 160 && p.x <= 174) inst = row / 15 + 16;
    if (inst >= 1 && inst <= 31 && p.colour >= 221) colours[inst].insert(p.colour);
  }
  for (int i = 1; i <= 31; ++i)
    EXPECT_EQ(colours[i], (std::set<int>{i == 7 ? 221 : 222})) << "instrument " << i;
}

TEST(PlaybackScreen, FifteenInstrumentModuleShowsRedNumbersAndNoNamesFrom16) {
  ScreenRun run(module(15, "title"));
  for (const auto& p : run.drawn) {
    // Logo colours 160–189 are skipped. In the right half, pixels up to x 174 belong to the
    // numbers 16–31, which must be red (221) or outline. Anything further right would be a name,
    // and a 15-instrument module has none there.
    if (p.y < 336 || p.x < 160 || (p.colour >= 160 && p.colour <= 189)) continue;  // the logo
    bool number = p.x <= 174;
    if (number)
      EXPECT_TRUE(p.colour == 10 || p.colour == 221) << p.x << "," << p.y;
    else
      ADD_FAILURE() << "a name pixel at " << p.x << "," << p.y;
  }
}

TEST(PlaybackScreen, NamesAreCutAtTheColumnEdges) {
  // A name of 22 W's is wider than a column. Clipping must keep left-column names off x 159 and
  // right-column names below x 319, and reaches158 shows that the left names really run up to the
  // clip edge.
  ScreenRun run(module(31, "title", "WWWWWWWWWWWWWWWWWWWWWW"));
  bool reaches158 = false;
  for (const auto& p : run.drawn) {
    if (p.y < 336 || (p.colour >= 160 && p.colour <= 189)) continue;  // the logo is not clipped
    EXPECT_NE(p.x, 159);
    EXPECT_LT(p.x, 319);
    reaches158 |= p.x == 158;
  }
  EXPECT_TRUE(reaches158);
}

TEST(PlaybackScreen, EmptyTitleDrawsTheFourApostrophesAlone) {
  ScreenRun run(module(31, ""));
  std::set<std::pair<int, int>> title;
  // The title area is rows 201–217 left of x 100. It is compared with "''''" drawn alone at (5,
  // 201) on a Display whose putPixel only records positions.
  for (const auto& p : run.drawn)
    if (p.y >= 96 + 105 && p.y < 96 + 122 && p.x < 100) title.insert({p.x, p.y});
  Display plain;
  std::set<std::pair<int, int>> expected;
  plain.modeX.putPixel = [&](int16_t x, int16_t y, uint8_t) {
    if (y < 96 + 122) expected.insert({x, y});
  };
  plain.graphics.drawText(5, 96 + 105, "''''");
  EXPECT_EQ(title, expected);
}

TEST(PlaybackScreen, LandmarksOfTheFinishedScreen) {
  ScreenRun run(module(31, "title"));
  Display& d = run.d;
  // 80 * 96 is the address of row 96, the first row of the main page.
  EXPECT_EQ(d.machine.vga.startAddress(), 80 * 96);
  EXPECT_TRUE(d.machine.vga.graphicsMode());
  // Faded in: outlines back to black, glyph bodies and traces coloured.
  EXPECT_EQ(d.dac(10), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(d.dac(191), (std::array<uint8_t, 3>{63, 60, 0}));
  auto flash = d.trace.dacWrites(10);
  // Cleared by the mode switch, black from the palette, 20 steps up, 21 steps down.
  ASSERT_EQ(flash.size(), 2u + 20 + 21);
  // The first step up is (3, 3, 3). The twentieth step, at index 21, reaches 60. The down run
  // starts with 60 again at index 22 and ends at black: 60 to 0 in steps of 3 is 21 values.
  EXPECT_EQ(flash[2], (std::array<uint8_t, 3>{3, 3, 3}));
  EXPECT_EQ(flash[21], (std::array<uint8_t, 3>{60, 60, 60}));
  EXPECT_EQ(flash[22], (std::array<uint8_t, 3>{60, 60, 60}));
  EXPECT_EQ(flash.back(), (std::array<uint8_t, 3>{0, 0, 0}));
  // The picture's landmarks: a scope window left of the logo, the analyzer rows.
  EXPECT_GE(d.pixel(5, 96 + 156), 221);
  // There are two bands, rows 155–187 and 199–231 below row 96, each with windows at x 4–154 and x
  // 164–314. Since the logo covers part of them, more than a third of each 151 × 33 window must
  // show overlay colours (221 and up).
  for (int band : {155, 199})
    for (int x0 : {4, 164}) {
      int overlay = 0;
      for (int y = band; y <= band + 32; ++y)
        for (int x = x0; x <= x0 + 150; ++x) overlay += d.pixel(x, 96 + y) >= 221;
      EXPECT_GT(overlay, 151 * 33 / 3) << "the traces show between the logo's letters";
    }
  // x 106 is the second pixel of analyzer group 26, so on row 40 it holds that row's background
  // colour.
  EXPECT_EQ(d.pixel(106, 40), d.screens.spectrumBackground()[40]);
  // The logo over the scopes: its first opaque pixel is in video memory.
  const auto& logo = d.graphics.glyphTable()[90];
  // The logo is scanned column by column (index lx * 81 + ly) for its first opaque pixel. That
  // pixel must appear where the logo is drawn at x 17: on the main page at row 96 + 157, and again
  // at row 336 + 115.
  int lx = 0, ly = 0;
  while (!logo.pixels[lx * 81 + ly])
    if (++ly == 81) ly = 0, ++lx;
  EXPECT_EQ(d.pixel(17 + lx, 96 + 157 + ly), logo.pixels[lx * 81 + ly]);
  EXPECT_EQ(d.pixel(17 + lx, 336 + 115 + ly), logo.pixels[lx * 81 + ly]);
  // The monitor shows the main page: its first row is video row 96.
  pc::VgaFrame frame = d.machine.vga.render();
  ASSERT_EQ(frame.height, 240);
  for (int x = 0; x < 320; ++x) ASSERT_EQ(frame.pixels[x], d.pixel(x, 96)) << x;
  EXPECT_EQ(d.modeX.pageRowAddress()[0], 80 * 96);
}

// FNV-1a: a short fingerprint of a whole palette or picture.
uint64_t fingerprint(const uint8_t* bytes, size_t count) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

TEST(PlaybackScreen, PaletteAndPictureOfTheFinishedScreenAsAWhole) {
  // Every colour and every pixel the monitor shows once the screen has faded in. When a change
  // to the screen is meant, look at it (tools/show_screens) and take the new values.
  ScreenRun run(module(31, "title"));
  const auto& dac = run.d.machine.vga.dac();
  // These are hashes of the whole DAC and the whole rendered frame. Any change to one colour or
  // pixel changes them.
  EXPECT_EQ(fingerprint(dac.data(), dac.size()), 0x1da15c74fa2d2a10ull) << std::hex << "palette";
  pc::VgaFrame frame = run.d.machine.vga.render();
  EXPECT_EQ(fingerprint(frame.pixels.data(), frame.pixels.size()), 0xa0979ad3eae970c8ull)
      << std::hex << "picture";
}

TEST(EndScreen, PatternBevelsTextAndPalette) {
  ScreenRun run(module(31, "title"));
  Display& d = run.d;
  // The split line is moved to 300 first, so the test can see that buildEndScreen sets it back to
  // 480.
  d.modeX.setSplitLine(300);
  d.screens.buildEndScreen();
  EXPECT_EQ(d.machine.vga.startAddress(), 80 * 336);
  EXPECT_EQ(d.machine.vga.lineCompare(), 480);
  EXPECT_TRUE(d.machine.cpu.interruptsEnabled());
  EXPECT_EQ(d.pixel(100, 200), 0);  // the main page and the split panel are cleared
  EXPECT_EQ(d.pixel(300, 10), 0);
  // The background pattern is (x + y) / 3 % 20 + 201, with y counted from row 336. For example,
  // (0, 0) gives 201, (319, 239) gives 558 / 3 = 186, % 20 = 6, so 207, and (2, 100) gives 215.
  EXPECT_EQ(d.pixel(0, 336), 201);
  EXPECT_EQ(d.pixel(319, 336 + 239), (319 + 239) / 3 % 20 + 201);
  EXPECT_EQ(d.pixel(2, 336 + 100), (2 + 100) / 3 % 20 + 201);
  // The bevel lines: a grey triangle wave with black under it.
  EXPECT_EQ(d.pixel(5, 361), 409 / 3);
  EXPECT_EQ(d.pixel(60, 361), 462 / 3);
  EXPECT_EQ(d.pixel(5, 362), 0);
  // The black line goes only under rows above 479: the lower bevel has none.
  EXPECT_EQ(d.pixel(314, 569), (314 + 233) / 3 % 20 + 201);
  for (int x = 5; x <= 314; ++x) {
    EXPECT_GE(d.pixel(x, 568), 135);
    EXPECT_LE(d.pixel(x, 568), 154);
  }
  // The headings are tinted green.
  int green = 0;
  // The headings are counted as pixels of colour 223 in x 38–199, rows 369–385. More than 50 such
  // pixels must be present.
  for (int x = 38; x < 200; ++x)
    for (int y = 336 + 33; y < 336 + 50; ++y) green += d.pixel(x, y) == 223;
  EXPECT_GT(green, 50);
  EXPECT_EQ(d.dac(219), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(d.dac(209), (std::array<uint8_t, 3>{8, 0, 24}));
}

TEST(EndScreen, OurTextsFitTheScreen) {
  Display d;
  int maxX = 0;
  // Here putPixel only tracks the largest x. Each credit line and the title line must end before
  // column 320.
  d.modeX.putPixel = [&](int16_t x, int16_t, uint8_t) { maxX = std::max<int>(maxX, x); };
  for (const auto& line : pelzo::kCreditLines) {
    maxX = 0;
    d.graphics.drawText(line.x, line.y, line.text);
    EXPECT_LT(maxX, 320) << line.text;
  }
  maxX = 0;
  d.graphics.drawText(0, 0, Screens::titleLine());
  EXPECT_LT(maxX, 320);
}

}  // namespace
