// Screenshots: the PNG encoding of a frame, the --shot option, and a picture taken from a
// program that draws on the virtual PC.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "host/machine/png_writer.h"
#include "host/machine/screenshots.h"
#include "host/player/host_options.h"
#include "platform/machine.h"
#include "tests/support/vga_helpers.h"

namespace {

using namespace testing_vga;
namespace fs = std::filesystem;

std::string tempPath(const std::string& name) {
  return (fs::temp_directory_path() / ("pelzo_shot_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

TEST(PngWriter, DecodesToTheFramesIndicesAndPalette) {
  pc::VgaFrame frame;
  frame.width = 7;
  frame.height = 3;
  for (int i = 0; i < 21; ++i) frame.pixels.push_back(static_cast<uint8_t>(i * 12));
  for (int i = 0; i < 768; ++i) frame.palette[i] = static_cast<uint8_t>(i % 64);
  std::string path = tempPath("plain.png");
  ASSERT_EQ(pc::host::writeIndexedPng(path, frame), "");
  DecodedPng png = decodePng(path);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 7);
  EXPECT_EQ(png.height, 3);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, 3) << "indexed colour";
  EXPECT_EQ(png.indices, frame.pixels);
  ASSERT_EQ(png.palette.size(), 768u);
  EXPECT_EQ(png.palette[0], 0);
  EXPECT_EQ(png.palette[1], 4);
  EXPECT_EQ(png.palette[32], 130);
  EXPECT_EQ(png.palette[63], 255) << "six-bit 63 is full brightness";
  EXPECT_FALSE(png.hasTime);
  std::vector<uint8_t> first = readBytes(path);
  ASSERT_EQ(pc::host::writeIndexedPng(path, frame), "");
  EXPECT_EQ(readBytes(path), first);
  fs::remove(path);
  EXPECT_NE(pc::host::writeIndexedPng("/nonexistent-dir/x.png", frame), "");
}

TEST(PngWriter, APictureThatCannotBeFinishedLeavesNoHalfFile) {
  pc::VgaFrame frame;
  frame.width = 320;
  frame.height = 200;
  frame.pixels.assign(320 * 200, 7);
  std::string path = tempPath("cut.png");
  // A file size limit makes the write fail part way, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 100;
  auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  std::string problem = pc::host::writeIndexedPng(path, frame);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  EXPECT_NE(problem, "");
  EXPECT_FALSE(fs::exists(path)) << "a cut-off picture is removed";
  EXPECT_NE(pc::host::writeIndexedPng("/dev/full", frame), "");
  EXPECT_TRUE(fs::exists("/dev/full")) << "only a regular file the writer made is removed";
}

TEST(ShotOption, ParsesSecondsAndFile) {
  struct Good {
    std::string value;
    uint64_t ns;
    std::string file;
  };
  for (const Good& g : {Good{"12.5:a.png", 12'500'000'000, "a.png"}, Good{"0:b.png", 0, "b.png"},
                        Good{".25:c:d.png", 250'000'000, "c:d.png"},
                        Good{"3.000000001:e.png", 3'000'000'001, "e.png"}}) {
    auto shot = pc::host::parseShot(g.value);
    ASSERT_TRUE(shot) << g.value;
    EXPECT_EQ(shot->time_ns, g.ns) << g.value;
    EXPECT_EQ(shot->file, g.file) << g.value;
  }
  for (std::string bad : {"", "5", "5:", ":a.png", "x:a.png", "-1:a.png", "1.:a.png", ".:a.png",
                          "1e3:a.png", "1.0000000001:a.png", "99999999:a.png"})
    EXPECT_FALSE(pc::host::parseShot(bad)) << bad;
  auto r = pc::host::parseHostOptions({"--shot=1:a.png", "--shot=2:b.png"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->shots.size(), 2u);
  r = pc::host::parseHostOptions({"--shot=soon"});
  EXPECT_FALSE(r.options);
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// A program draws into planar memory after the unchained-mode register sequence, scrolls the
// start address down and opens a split, then keeps the picture for a while.
void drawingProgram(pc::Machine& m) {
  setUnchained240(m);
  setDacEntry(m, 1, 63, 0, 0);
  setDacEntry(m, 2, 0, 63, 0);
  setDacEntry(m, 3, 0, 0, 63);
  for (int x = 0; x < 320; ++x) {
    putPixel(m, x, 10, 3);   // split panel, row 10
    putPixel(m, x, 100, 1);  // row 100: picture row 0 after scrolling to row 100
  }
  for (int y = 101; y < 340; ++y) putPixel(m, y - 100, y, 2);  // a diagonal below it
  setStartAddress(m, 80 * 100);
  setSplitLine(m, 300);
  for (int i = 0; i < 30; ++i) waitRetrace(m);
}

TEST(Screenshots, PictureShowsPlanarDrawingScrollAndSplit) {
  std::string path = tempPath("run.png");
  std::vector<std::vector<uint8_t>> runs;
  for (int run = 0; run < 2; ++run) {
    pc::Machine m;
    std::string errors;
    pc::host::Screenshots shots(m, {{300'000'000, path}, {60'000'000'000, tempPath("late.png")}},
                                [&](std::string_view e) { errors += e; });
    m.run([&] { drawingProgram(m); });
    shots.finish();
    EXPECT_NE(errors.find("late.png"), std::string::npos)
        << "a picture after the run's end is reported";
    EXPECT_EQ(errors.find("run.png"), std::string::npos) << errors;
    DecodedPng png = decodePng(path);
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 240);
    for (int x : {0, 1, 2, 3, 157, 319}) EXPECT_EQ(png.at(x, 0), 1) << x;
    EXPECT_EQ(png.at(0, 0), 1);
    EXPECT_EQ(png.at(5, 5), 2);
    EXPECT_EQ(png.at(149, 149), 2);
    EXPECT_EQ(png.at(6, 5), 0);
    // Scan lines after 300 show the split panel: picture row 150 is its row 0.
    EXPECT_EQ(png.at(150, 150), 0) << "the diagonal is hidden by the split";
    EXPECT_EQ(png.at(40, 160), 3);
    EXPECT_EQ(png.at(40, 159), 0);
    EXPECT_EQ(png.palette[3 * 2 + 1], 255);
    EXPECT_FALSE(png.hasTime);
    runs.push_back(readBytes(path));
  }
  EXPECT_EQ(runs[0], runs[1]) << "the same run gives the same file";
  fs::remove(path);
}

}  // namespace

namespace {

TEST(Screenshots, PictureDueAtTheRunsLastMomentIsStillTaken) {
  std::string path = tempPath("zero.png");
  pc::Machine m;
  setUnchained240(m);
  std::string errors;
  // Due when the run ends, before its clock event can run.
  pc::host::Screenshots shots(m, {{m.clock.now_ns(), path}},
                              [&](std::string_view e) { errors += e; });
  m.run([] {});
  shots.finish();
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(shots.failed());
  DecodedPng png = decodePng(path);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 240);
  fs::remove(path);
}

// Before the playback screen (and after the end screen) the screen is in a text mode, whose
// console shows in the terminal: no picture is written, and the run says so.
TEST(Screenshots, APictureInATextModeIsRefused) {
  std::string path = tempPath("text.png");
  fs::remove(path);
  pc::Machine m;
  std::string errors;
  pc::host::Screenshots shots(m, {{0, path}}, [&](std::string_view e) { errors += e; });
  m.run([] {});
  shots.finish();
  EXPECT_TRUE(shots.failed());
  EXPECT_NE(errors.find("at 0.000 s the screen is in text mode"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
