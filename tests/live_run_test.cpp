// Whole runs of the program with the live display on the timer interrupt: what the monitor
// shows of the main page and of the open split panel while it plays, the sound it leaves as the
// mixer made it, and the status pixel drawn beside the handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host/machine/png_writer.h"
#include "tests/support/capture_sink.h"
#include "tests/support/direct_render.h"
#include "tests/support/mod_builder.h"
#include "tests/support/program_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// Four looping channels with notes on many rows, so bars, digits, traces and bars of the
// analyzer all have something to show.
ModSpec liveTune() {
  ModSpec tune;
  tune.title = "live display";
  tune.instruments.push_back({"square", squareWave(256, 32, 100), 0, 64, 0, 128, {}});
  tune.instruments.push_back({"soft", squareWave(512, 50, 60), 0, 48, 0, 256, {}});
  const uint16_t periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  for (int p = 0; p < 2; ++p) {
    Pattern pat;
    for (int r = 0; r < 64; r += 2)
      for (int c = 0; c < 4; ++c)
        pat.at(r, c) = Cell{periods[(r / 2 + c + p) % 8], static_cast<uint8_t>(1 + c % 2), 0xA,
                            static_cast<uint8_t>(c == 2 ? 0x02 : 0)};
    tune.patterns.push_back(pat);
    tune.order.push_back(static_cast<uint8_t>(p));
  }
  return tune;
}

std::string liveTunePath() {
  static const std::string path = [] {
    const std::string file =
        (fs::temp_directory_path() / ("pelzo_live_" + std::to_string(::getpid()) + ".MOD"))
            .string();
    writeFile(file, buildMod(liveTune()));
    return file;
  }();
  return path;
}

const std::string kProgram = PELZO_BINARY_DIR "/PELZO.EXE";

// Leaves a picture of the screen in PELZO_SHOT_DIR, when set, to be looked at.
void keepPicture(const pc::VgaFrame& frame, const std::string& name) {
  if (const char* dir = std::getenv("PELZO_SHOT_DIR")) {
    EXPECT_EQ(pc::host::writeIndexedPng((fs::path(dir) / name).string(), frame), "");
  }
}

int count(const pc::VgaFrame& f, int x0, int y0, int x1, int y1, uint8_t lo, uint8_t hi) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      uint8_t c = f.pixels[static_cast<size_t>(y) * f.width + x];
      n += c >= lo && c <= hi;
    }
  return n;
}

TEST(LiveRun, TheMainPageShowsBarsDigitsAndOneTracePixelPerColumn) {
  ProgramRig rig(kProgram, liveTunePath(), ProgramRunSetup{.frequency_hz = 16000, .limit_s = 6});
  ASSERT_EQ(rig.play(), 0);
  EXPECT_GT(rig.timerInterrupts(), 1500u) << "about 267 a second";
  const pc::VgaFrame& frame = rig.playingFrame();
  keepPicture(frame, "live_main.png");
  ASSERT_EQ(frame.height, 240);

  // Bars: every segment of all four in a bar colour, lit ones among them.
  for (auto [x0, y0] : {std::pair{20, 32}, {180, 32}, {180, 44}, {20, 44}}) {
    EXPECT_EQ(count(frame, x0, y0, x0 + 119, y0 + 3, 19, 86), 4 * 30 * 3) << x0 << "," << y0;
    EXPECT_GT(count(frame, x0, y0, x0 + 119, y0 + 3, 40, 86), 0) << "lit at " << x0 << "," << y0;
  }
  // Digits: time, position and row in their colours, the unlit segments in 254.
  for (auto [x0, colour] : {std::pair{211, 13}, {267, 11}, {295, 12}}) {
    const auto c = static_cast<uint8_t>(colour);
    EXPECT_GT(count(frame, x0, 125, x0 + 13, 135, c, c), 6) << x0;
    EXPECT_GT(count(frame, x0, 125, x0 + 13, 135, 254, 254), 0) << x0;
  }
  // Traces: one pixel of each trace in every column it reaches, none outside its band.
  struct Trace {
    int x0, y0;
    uint8_t colour;
  };
  for (Trace t : {Trace{4, 155, 221}, {164, 155, 222}, {4, 199, 223}, {164, 199, 224}}) {
    int columns = 0;
    for (int x = t.x0; x <= t.x0 + 150; ++x) {
      const int n = count(frame, x, t.y0, x, t.y0 + 32, t.colour, t.colour);
      EXPECT_LE(n, 1) << "column " << x;
      columns += n;
    }
    EXPECT_GT(columns, 30) << int(t.colour) << ": the logo covers the rest";
    EXPECT_EQ(count(frame, 0, 0, 319, t.y0 - 1, t.colour, t.colour) -
                  count(frame, 0, 0, 319, 100, t.colour, t.colour),
              0)
        << "no trace pixel above its band, below the page's texts";
  }
  EXPECT_TRUE(frame.pixels[0] == 221 || frame.pixels[0] == 219) << "the status pixel";
}

// The live display keeps pace with the sound: its timer ticks once for every 60 frames the card
// really plays, at the rate the card's time constant gives, which is not the one asked for.
TEST(LiveRun, TheTimerTicksOnceForEverySixtyFramesTheCardPlays) {
  struct Case {
    uint16_t frequency_hz;
    bool stereo;
  };
  for (Case c : {Case{16000, false}, Case{22000, false}, Case{44000, true}}) {
    ProgramRig rig(
        kProgram, liveTunePath(),
        ProgramRunSetup{.frequency_hz = c.frequency_hz, .stereo = c.stereo, .limit_s = 4});
    double cardRate_hz = 0;
    rig.machine->clock.scheduleAt(4'000'000'000, [&] {
      ASSERT_TRUE(rig.machine->soundBlaster.playing());
      cardRate_hz = rig.machine->soundBlaster.format().frameRate_hz();
    });
    ASSERT_EQ(rig.play(), 0);
    ASSERT_GT(rig.playedSeconds(), 3.9);
    const double ticks_hz = double(rig.timerInterrupts()) / rig.playedSeconds();
    EXPECT_NEAR(ticks_hz / (cardRate_hz / 60), 1.0, 0.003)
        << c.frequency_hz << " Hz asked for, the card plays " << cardRate_hz;
  }
}

TEST(LiveRun, TheOpenSplitPanelShowsTheMixScopeAndTheAnalyzer) {
  ProgramRig rig(kProgram, liveTunePath(),
                 ProgramRunSetup{.frequency_hz = 22000, .openSplit = true, .limit_s = 4});
  ASSERT_EQ(rig.play(), 0);
  EXPECT_EQ(rig.playingLineCompare(), 294);
  EXPECT_EQ(rig.program->session().display().motion().splitStep, 0);
  const pc::VgaFrame& frame = rig.playingFrame();
  keepPicture(frame, "live_split.png");
  // The panel's row r is shown on picture row 148 + r.
  const int top = 148;
  EXPECT_GT(count(frame, 4, top + 15, 84, top + 78, 227, 227), 40) << "the mix trace";
  EXPECT_GT(count(frame, 105, top + 30, 311, top + 78, 101, 149), 100) << "analyzer bars";
}

// Bytes the card plays, as the host would hear them.
// The card plays the mixer's own stream block by block while the display is busiest: on the
// main page, and with the analyzer open.
TEST(LiveRun, TheDisplayLeavesTheSoundAsItIs) {
  for (bool stereo : {false, true}) {
    // A Pro card in stereo starts half B one byte in; a plain card plays mono.
    const std::vector<uint8_t> expected =
        blocksOf(renderDirect(liveTune(), 16000, stereo, 8 * 16000, 31000), 31000, stereo);
    for (bool openSplit : {false, true}) {
      ProgramRig rig(kProgram, liveTunePath(),
                     ProgramRunSetup{.stereo = stereo, .openSplit = openSplit, .limit_s = 3});
      CaptureSink sink;
      rig.machine->soundBlaster.setSink(&sink);
      ASSERT_EQ(rig.play(), 0);
      rig.machine->soundBlaster.catchUp();
      rig.machine->soundBlaster.setSink(nullptr);
      ASSERT_GT(sink.data.size(), 40000u);
      ASSERT_LE(sink.data.size(), expected.size());
      EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), expected.begin()))
          << (stereo ? "stereo" : "mono") << (openSplit ? ", analyzer open" : "");
    }
  }
}

// The refill routine's status pixel is the one thing drawn outside the handler while it is
// installed; it selects its plane with interrupts disabled, so no tick can come in between.
struct MapMaskWatch : pc::Cpu::PortObserver {
  explicit MapMaskWatch(ProgramRig& r) : rig(r) {}
  void portAccess(uint64_t, uint16_t port, uint8_t value, bool write) override {
    if (!write) return;
    if (port == 0x3C4) index = value;
    if (port != 0x3C5 || index != 2 || !rig.handlerInstalled()) return;
    pc::Cpu& cpu = rig.machine->cpu;
    if (cpu.interruptDepth() > 0) return;
    ++outside;
    unguarded += cpu.interruptsEnabled();
  }
  ProgramRig& rig;
  uint8_t index = 0;
  int outside = 0, unguarded = 0;
};

TEST(LiveRun, TheStatusPixelGoesThroughThePixelRoutineWithInterruptsDisabled) {
  for (bool stereo : {false, true}) {
    ProgramRig rig(kProgram, liveTunePath(), ProgramRunSetup{.stereo = stereo, .limit_s = 3});
    MapMaskWatch watch(rig);
    rig.alsoWatch = &watch;
    ASSERT_EQ(rig.play(), 0);
    EXPECT_GT(watch.outside, 100) << "the status pixel, twice a refill and on every wait";
    EXPECT_EQ(watch.unguarded, 0);
    const uint8_t status = rig.playingFrame().pixels[0];
    EXPECT_TRUE(status == 221 || status == 219) << int(status);
  }
}

}  // namespace
