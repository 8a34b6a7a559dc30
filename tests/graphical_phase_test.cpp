// The graphical phase around the play loop, in whole runs of the program: keys typed before the
// handlers reach the end screen, the DOS clock set again, the machine left as found on every
// way out, and the keys' effects heard in the card's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "host/machine/key_script.h"
#include "program/session/program.h"
#include "tests/support/bounded_run.h"
#include "tests/support/capture_sink.h"
#include "tests/support/mod_builder.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// Four positions of one pattern, a steady tone on channel 1 from row 0: 4 * 7.68 s of song,
// no silence anywhere.
ModSpec steadyTune(int positions = 4) {
  ModSpec tune;
  tune.instruments.push_back({"tone", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order.assign(positions, 0);
  Pattern p;
  p.at(0, 0) = Cell{428, 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

class GraphicalPhaseTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    placePicture(dir);
    writeFile((dir / "TUNE.MOD").string(), buildMod(steadyTune()));
  }

  struct Run {
    int code = 0;
    std::string output;
    std::vector<uint8_t> sound;  // mono bytes as the card played them, pauses as silence
  };
  // A whole run with a key script; `enterAtEnd` answers the end screen's key wait a second
  // after the script is used up. `during` runs on the machine before the program starts and
  // `after` once it has ended, with the machine as the program left it.
  Run run(const std::string& keys, bool enterAtEnd = true,
          const std::function<void(pc::Machine&)>& during = nullptr,
          const std::function<void(pc::Machine&)>& after = nullptr,
          std::vector<std::string> words = {"TUNE.MOD", "/SB"}) {
    pc::MachineConfig config;
    config.programPath = (dir / "PELZO.EXE").string();
    // The module by its DOS path: a "/" would start a switch.
    for (std::string& w : words)
      if (w == "TUNE.MOD") {
        w = (dir / w).string();
        std::replace(w.begin(), w.end(), '/', '\\');
      }
    config.words = words;
    config.rtcStart_s = rtcStart_s;
    pc::Machine machine(config);
    Run r;
    machine.dos.setOutput([&r](std::string_view s) { r.output += s; });
    CaptureSink sink(/*fillSilence=*/true);
    machine.soundBlaster.setSink(&sink);
    auto script = pc::host::parseKeyScript(keys);
    EXPECT_TRUE(script.events) << script.error;
    pc::host::KeyScriptPlayer player(machine, *script.events, enterAtEnd);
    if (during) during(machine);
    pelzo::Program program(machine);
    r.code = runWithin(machine, [&] { program.main(); });
    machine.soundBlaster.catchUp();
    machine.soundBlaster.setSink(nullptr);
    if (after) after(machine);
    r.sound = std::move(sink.data);
    return r;
  }
  static constexpr double kBytesPerSecond = 15873;  // mono at time constant 193
  // How long `bytes` of the card's sound play.
  static double secondsOf(size_t bytes) { return static_cast<double>(bytes) / kBytesPerSecond; }

  uint32_t rtcStart_s = 0;
};

TEST_F(GraphicalPhaseTest, AKeyTypedWhileTheScreenIsBuiltEndsTheEndScreensWait) {
  uint64_t endedAt = 0;
  // Without the early key and without Enter at the end the run would wait forever.
  Run r =
      run("0.5:SPACE 4:ESC", false, nullptr, [&](pc::Machine& m) { endedAt = m.clock.now_ns(); });
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(endedAt, 4'000'000'000ull);
  EXPECT_LT(endedAt, 5'200'000'000ull) << "no more than the card's last block after Escape";
}

TEST_F(GraphicalPhaseTest, TheDosTimeIsTheClocksHourAndMinute) {
  rtcStart_s = 10 * 3600 + 37 * 60 + 52;
  std::optional<pc::Dos::Time> time;
  uint32_t rtcAtEnd = 0;
  run("3:ESC", true, nullptr, [&](pc::Machine& m) {
    time = m.dos.timeLastSet();
    rtcAtEnd = m.bios.rtcSeconds();
  });
  ASSERT_TRUE(time);
  ASSERT_LT(rtcAtEnd, 10 * 3600 + 38 * 60u) << "the run ends within the minute";
  EXPECT_EQ(time->hour, 10);
  EXPECT_EQ(time->minute, 37);
  EXPECT_EQ(time->second, 0);
  EXPECT_EQ(time->hundredths, 0);
}

// What a program must leave behind: the vectors, masks, timer rate and video mode it found,
// and a card that no longer plays.
struct MachineAsFound {
  explicit MachineAsFound(pc::Machine& m)
      : keyboard(m.cpu.vector(0x09)),
        timer(m.cpu.vector(0x08)),
        card(m.cpu.vector(0x0F)),
        masterMask(m.pic.mask(0)) {}
  void check(pc::Machine& m) const {
    EXPECT_EQ(m.cpu.vector(0x09), keyboard);
    EXPECT_EQ(m.cpu.vector(0x08), timer);
    EXPECT_EQ(m.cpu.vector(0x0F), card);
    EXPECT_EQ(m.pic.mask(0), masterMask);
    EXPECT_EQ(m.pit.divisor(), 65536u);
    EXPECT_EQ(m.bios.videoMode(), 0x03);
    EXPECT_FALSE(m.vga.graphicsMode());
    m.soundBlaster.catchUp();
    uint64_t played = m.soundBlaster.bytesPlayed();
    m.clock.advanceTo(m.clock.now_ns() + 2'000'000'000ull);
    m.soundBlaster.catchUp();
    EXPECT_EQ(m.soundBlaster.bytesPlayed(), played) << "the card has stopped";
  }
  pc::FarPtr keyboard, timer, card;
  uint8_t masterMask;
};

TEST_F(GraphicalPhaseTest, EveryWayOutLeavesTheMachineAsFound) {
  struct WayOut {
    const char* name;
    std::string keys;
    bool removePicture;
    uint64_t endAt_ns;  // 0: no end from outside
    int code;
  };
  const WayOut cases[] = {
      {"normal end", "4:ESC", false, 0, 0},
      {"paused, ended from outside", "4:P", false, 6'000'000'000, 9},
      {"playing, ended from outside", "", false, 5'000'000'000, 9},
      {"on the end screen, ended from outside", "4:ESC", false, 4'800'000'000, 9},
      {"missing picture", "", true, 0, 1},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removePicture) fs::remove(dir / "PELZO.PIC");
    std::optional<MachineAsFound> found;
    Run r = run(
        c.keys, true,
        [&](pc::Machine& m) {
          found.emplace(m);
          if (c.endAt_ns) m.clock.scheduleAt(c.endAt_ns, [&m] { m.dos.terminate(9); });
        },
        [&](pc::Machine& m) { found->check(m); });
    EXPECT_EQ(r.code, c.code);
    if (c.removePicture) {
      EXPECT_NE(r.output.find("An error occured: I was not able to locate my graphics file "
                              "PELZO.PIC.\r\n"),
                std::string::npos);
      placePicture(dir);
    }
  }
}

// The first place where two streams differ.
size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(ia - a.begin());
}
// The length of the run of silence (128) that starts at `from`.
size_t silenceFrom(const std::vector<uint8_t>& s, size_t from) {
  size_t n = 0;
  while (from + n < s.size() && s[from + n] == 128) ++n;
  return n;
}

TEST_F(GraphicalPhaseTest, PauseLeavesAGapAndEscapeOnlyEndsThePause) {
  Run plain = run("8:ESC");
  Run paused = run("4:P 5:ESC+ 6:ESC- 8:ESC");
  // The same sound with two seconds of silence in it (from P to the release of Escape), then
  // the rest up to the second Escape.
  size_t at = firstDifference(plain.sound, paused.sound);
  size_t gap = silenceFrom(paused.sound, at);
  EXPECT_NEAR(secondsOf(gap), 2.0, 0.01);
  std::vector<uint8_t> rest(paused.sound.begin() + static_cast<long>(at + gap), paused.sound.end());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), plain.sound.begin() + static_cast<long>(at)))
      << "playback goes on where it stopped";
  EXPECT_NEAR(secondsOf(paused.sound.size()), secondsOf(plain.sound.size()), 0.1)
      << "the Escape that ended the pause did not end playback";
}

TEST_F(GraphicalPhaseTest, MutedChannelIsSilentUntilItsKeyAgain) {
  Run plain = run("10:ESC");
  Run muted = run("4:1 6:1 10:ESC");
  size_t at = firstDifference(plain.sound, muted.sound);
  ASSERT_LT(at, muted.sound.size());
  // The mixer is ahead of the card by up to two halves: the silence shows a little later.
  EXPECT_NEAR(secondsOf(silenceFrom(muted.sound, at)), 2.0, 0.1);
  EXPECT_EQ(muted.sound.size(), plain.sound.size());
}

// A key reaches the mixer when it fills its next half, so how much song a held key covers is
// known to about a half (a second at the defaults).
constexpr double kHalfSlack_s = 1.1;

// Keys that wind or slow down change how long the four positions (30.72 s) take.
TEST_F(GraphicalPhaseTest, WindingAndSlowMotionChangeHowLongTheSongTakes) {
  const double plain = secondsOf(run("").sound.size());
  // Five ticks before row 0, then the four positions: 1541 ticks of 317 frames (15873 / 50,
  // to the nearest) and the first frame. That is the song's time to within 0.2 %, the part
  // of a frame a tick's whole frames leave out. (Each block the card plays is a byte short of
  // its half: 0.001 s is 15 blocks.)
  EXPECT_NEAR(plain, (1 + 1541 * 317) / kBytesPerSecond, 0.001);
  EXPECT_NEAR(plain, 0.1 + 30.72, (0.1 + 30.72) * 0.002);
  struct Case {
    const char* keys;
    double change_s;  // against the plain song
  };
  const Case cases[] = {
      {"4:RIGHT+ 6:RIGHT-", -2.0 * 7},          // eight times as fast for two seconds
      {"4:O 6:RIGHT", 2.0 * 7 / 8 - 0.05 * 7},  // an eighth of the speed until an arrow's release
      {"10:F5", 0.0},                           // an empty slot does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    double heard = secondsOf(run(c.keys).sound.size());
    EXPECT_NEAR(heard - plain, c.change_s, kHalfSlack_s);
  }
}

// Home and a remembered position: the song goes on from the start of the position, so it is
// longer by the song time heard when the jump is heard (the first difference) less the target
// position's start.
TEST_F(GraphicalPhaseTest, HomeAndFunctionKeysReturnToTheirPosition) {
  const Run plain = run("");
  struct Case {
    const char* keys;
    double target_s;  // song time where the jump goes on
  };
  const Case cases[] = {
      {"14:HOME", 0.0},
      {"12:LSHIFT+ 12.2:F3 12.4:LSHIFT- 20:F3", 7.68},  // stored during position 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Run r = run(c.keys);
    const double jumpHeard = secondsOf(firstDifference(plain.sound, r.sound));
    const double longer = secondsOf(r.sound.size()) - secondsOf(plain.sound.size());
    // Up to a row of silence follows the jump (0.12 s) and the end of a song is cut to a half.
    EXPECT_NEAR(longer, jumpHeard - c.target_s, kHalfSlack_s);
  }
}

TEST_F(GraphicalPhaseTest, PitchKeysChangeTheToneAndStopAtTheirLimit) {
  // Count the tone's rising edges over the second after the keys.
  auto edges = [](const std::vector<uint8_t>& s, double from_s) {
    size_t a = static_cast<size_t>(from_s * kBytesPerSecond), n = 0;
    for (size_t i = a + 1; i < a + static_cast<size_t>(kBytesPerSecond) && i < s.size(); ++i)
      n += s[i - 1] < 128 && s[i] >= 128;
    return n;
  };
  Run plain = run("12:ESC");
  Run higher = run("4:KPPLUS+ 9:KPPLUS- 12:ESC");
  Run lower = run("4:KPMINUS+ 9:KPMINUS- 12:ESC");
  // Held for five seconds the keys repeat 46 times: +-4600 on the pitch constant.
  EXPECT_GT(edges(higher.sound, 8.5), edges(plain.sound, 8.5));
  EXPECT_LT(edges(lower.sound, 8.5), edges(plain.sound, 8.5));
}

}  // namespace

namespace {

// What the monitor shows at a moment of a whole run.
struct Screen {
  bool graphics = false;
  uint16_t startAddress = 0;
  uint16_t lineCompare = 0;
};

TEST_F(GraphicalPhaseTest, TheScreensOfAWholeRun) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string keys;
    double at_s;
    Screen expect;
  };
  const uint16_t kMainPage = 80 * 96, kInstrumentPage = 80 * 336;
  const Case cases[] = {
      {"report", {"TUNE.MOD"}, "", 1.0, {false, 0, 0}},
      {"playback screen", {"TUNE.MOD"}, "", 5.0, {true, kMainPage, 480}},
      {"analyzer opened by Enter", {"TUNE.MOD"}, "5:ENTER", 7.0, {true, kMainPage, 294}},
      {"analyzer open from the start", {"TUNE.MOD", "/S"}, "", 5.0, {true, kMainPage, 294}},
      {"and closed by Enter", {"TUNE.MOD", "/S"}, "5:ENTER", 7.0, {true, kMainPage, 480}},
      {"instrument page", {"TUNE.MOD"}, "5:DOWN", 7.0, {true, kInstrumentPage, 480}},
      {"and back", {"TUNE.MOD"}, "5:DOWN 7:UP", 9.0, {true, kMainPage, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen seen;
    Run r = run(
        c.keys + " 10:ESC", true,
        [&](pc::Machine& m) {
          m.clock.scheduleAt(static_cast<uint64_t>(c.at_s * 1e9), [&m, &seen] {
            seen = {m.vga.graphicsMode(), m.vga.startAddress(), m.vga.lineCompare()};
          });
        },
        nullptr, c.words);
    EXPECT_EQ(seen.graphics, c.expect.graphics);
    if (!c.expect.graphics) continue;
    EXPECT_EQ(seen.startAddress, c.expect.startAddress);
    // A split that never moved is off altogether (line compare past the screen).
    if (c.expect.lineCompare == 480)
      EXPECT_GE(seen.lineCompare, 480);
    else
      EXPECT_EQ(seen.lineCompare, c.expect.lineCompare);
  }
}

TEST_F(GraphicalPhaseTest, TheEndScreenWaitsForAKeyThenTextMode) {
  bool endScreen = false;
  Run r = run(
      "4:ESC 6:SPACE", false,
      [&](pc::Machine& m) {
        m.clock.scheduleAt(5'500'000'000, [&m, &endScreen] {
          // The handlers are gone and the end screen is up, waiting.
          endScreen = m.vga.graphicsMode() && m.pit.divisor() == 65536 &&
                      m.cpu.routineName(m.cpu.vector(0x08)).starts_with("BIOS") &&
                      m.cpu.routineName(m.cpu.vector(0x09)).starts_with("BIOS");
        });
      },
      [&](pc::Machine& m) {
        EXPECT_EQ(m.bios.videoMode(), 0x03);
        EXPECT_FALSE(m.vga.graphicsMode());
        EXPECT_GE(m.clock.now_ns(), 6'000'000'000u) << "the end screen waited for its key";
      });
  EXPECT_TRUE(endScreen);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output.substr(r.output.size() - 2), "\r\n");
}

}  // namespace
