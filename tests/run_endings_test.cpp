// Whole headless runs through the runner, as a user starts them: every card line against every
// /I: value, the exit code of each failure, the WAV of a run that stops before any sound, and
// what the user learns about a file that exists but cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "program/common/version.h"
#include "program/session/options.h"
#include "program/sound/card.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// One pattern of notes on channel 1: about eight seconds at the defaults.
ModSpec eightSecondTune() {
  ModSpec tune;
  tune.title = "tune";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order = {0};
  Pattern p;
  for (int r = 0; r < 64; r += 2)
    p.at(r, 0) = Cell{static_cast<uint16_t>(r % 4 ? 428 : 320), 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

struct RunResult {
  int code = 0;
  std::string out, err;
  std::vector<uint8_t> wav;
};

class RunEndingsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile((dir / "TUNE.MOD").string(), buildMod(eightSecondTune()));
  }

  // A headless run with a WAV capture; `args` are the runner's words after --headless.
  RunResult run(std::vector<std::string> args) {
    const std::string wav = (dir / "out.wav").string();
    fs::remove(wav);
    args.insert(args.begin(), {"--headless", "--wav=" + wav});
    auto parsed = pc::host::parseHostOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    RunResult r;
    if (!parsed.options) return r;
    r.code = pc::host::runPelzo(
        *parsed.options, [&](std::string_view s) { r.out += s; },
        [&](std::string_view s) { r.err += s; });
    std::ifstream f(wav, std::ios::binary);
    r.wav.assign(std::istreambuf_iterator<char>(f), {});
    return r;
  }
  std::string tune() const { return (dir / "TUNE.MOD").string(); }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Whatever line the card is set to and whatever /I: says, the machine never faults: a request
// no handler of the player's takes is acknowledged by the BIOS. Only the matching pair gets the
// card's interrupts, so the others play their first block and no more until Escape.
TEST_F(RunEndingsTest, EveryCardLineAgainstEverySwitchedLine) {
  const std::vector<int> lines = {2, 3, 5, 7, 10};
  constexpr uint32_t kFirstBlock = 7999;  // /B:8000: each block is one byte shorter
  for (int card : lines) {
    for (int chosen : lines) {
      SCOPED_TRACE("card on line " + std::to_string(card) + ", /I:" + std::to_string(chosen));
      RunResult r = run({"--limit=7", "--sb=220," + std::to_string(card) + ",3.02", tune(),
                         "/I:" + std::to_string(chosen), "/SB", "/B:8000"});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      ASSERT_GE(r.wav.size(), 44u);
      const uint32_t played = le32(r.wav, 40);
      if (card == chosen)
        EXPECT_GT(played, 6 * kFirstBlock)
            << "four seconds of sound after the report and the screen";
      else
        EXPECT_EQ(played, kFirstBlock);
      EXPECT_NE(r.out.find("press [ESC]"), std::string::npos);
    }
  }
}

// Every failure the player reports ends with exit code 1, and only the usage text of a bare
// command (and the normal end) with 0. The message is always the last line on the console.
TEST_F(RunEndingsTest, EveryReportedFailureEndsWithExitCodeOne) {
  ModSpec big = eightSecondTune();
  big.instruments.push_back({"long", squareWave(40000, 50, 90), 0, 64, 0, 1, {}});
  writeFile((dir / "BIG.MOD").string(), buildMod(big));
  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
    int code;
  };
  const std::vector<Case> cases = {
      {{}, "       /SB4 tries to fix some problems with the SOUNDBLASTER PRO 4.0\r\n", 0},
      {{"/L"}, "An error occured : You didn't specify a MODFile!\r\n", 1},
      {{"--sb=220,10,3.02", tune()}, "An error occured : ... can't find the right IRQ!\r\n", 1},
      {{(dir / "MISSING.MOD").string()}, "An error occured : file not found!\r\n", 1},
      {{"--xms=off", "--conv=24", tune()},
       "An error occured : not enough memory to load module!\r\n",
       1},
      {{"--sb=none", tune(), "/I:7"},
       "An error occured : there seems to be no SOUNDBLASTER CARD installed in your system!\r\n",
       1},
      {{"--conv=16", "--umb=0", (dir / "BIG.MOD").string()},
       "An error occured: not enough memory to load the module.\r\n",
       1},
      {{"--limit=2", tune()}, "PELZO Version " PELZO_VERSION, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLine);
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, "");
    size_t lineStart = r.out.rfind("\r\n", r.out.size() - 3);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
    EXPECT_EQ(r.out.substr(lineStart, c.lastLine.size()), c.lastLine) << r.out;
  }
}

// A run that stops before the card plays anything leaves a WAV file with no sound in it, whose
// header gives the format the run asked for, so any reader opens it.
TEST_F(RunEndingsTest, ARunThatStopsBeforeAnySoundLeavesAnEmptyWavInTheFormatAskedFor) {
  struct Case {
    std::vector<std::string> args;
    uint32_t rate_hz;
    uint16_t channels;
  };
  const std::string missing = (dir / "MISSING.MOD").string();
  const std::vector<Case> cases = {
      {{missing, "/H:22050"}, 22050, 2},  // a Pro card plays stereo
      {{missing, "/SB"}, 16000, 1},
      {{"--sb=none", missing, "/I:5", "/H:8000"}, 8000, 1},
      {{}, 16000, 1},  // the usage text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    RunResult r = run(c.args);
    ASSERT_EQ(r.wav.size(), 44u);
    EXPECT_EQ(std::string(r.wav.begin(), r.wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(r.wav, 4), 36u);
    EXPECT_EQ(std::string(r.wav.begin() + 8, r.wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(r.wav, 16), 16u);
    EXPECT_EQ(r.wav[20] | r.wav[21] << 8, 1) << "PCM";
    EXPECT_EQ(r.wav[22] | r.wav[23] << 8, c.channels);
    EXPECT_EQ(le32(r.wav, 24), c.rate_hz);
    EXPECT_EQ(le32(r.wav, 28), c.rate_hz * c.channels) << "bytes a second";
    EXPECT_EQ(r.wav[32] | r.wav[33] << 8, c.channels) << "bytes a frame";
    EXPECT_EQ(r.wav[34] | r.wav[35] << 8, 8) << "bits a sample";
    EXPECT_EQ(std::string(r.wav.begin() + 36, r.wav.begin() + 40), "data");
    EXPECT_EQ(le32(r.wav, 40), 0u);
  }
}

// A module or settings file that is there but cannot be opened: the program still says what it
// says of a missing file (a module "not found", a settings file ignored), and the machine adds
// one line on standard error with the host's reason.
TEST_F(RunEndingsTest, AFileThatIsThereButCannotBeOpenedGetsTheHostsReason) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a directory", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
      {"a link to itself", [](const fs::path& p) { fs::create_symlink(p, p); },
       "Too many levels of symbolic links"},
      {"a file without read permission",
       [](const fs::path& p) {
         writeFile(p.string(), {1, 2, 3});
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.reason == "Permission denied" && ::geteuid() == 0) continue;  // root reads anything
    const fs::path module = dir / "HIDDEN.MOD";
    c.make(module);
    RunResult r = run({module.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("An error occured : file not found!\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "pelzo: '" + module.string() + "' is there but cannot be opened: " + c.reason + "\n");

    // The settings file beside the program: the run goes on without it.
    const fs::path settings = dir / "PELZO.INI";
    c.make(settings);
    pc::MachineConfig config;
    config.programPath = (dir / "PELZO.EXE").string();
    std::string name = tune();  // as the runner passes a host path: "\\" for "/"
    std::replace(name.begin(), name.end(), '/', '\\');
    config.words = {name, "/I:7"};
    pc::Machine machine(config);
    std::string notes, out;
    machine.dos.setOutput([&](std::string_view s) { out += s; });
    machine.dos.setNotes([&](std::string_view s) { notes += s; });
    pelzo::SbCard card;
    pelzo::PlayerOptions options;
    pelzo::SbDsp dsp(machine, card, options);
    EXPECT_EQ(machine.run([&] { pelzo::readOptions(machine, options, dsp); }), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(notes, "pelzo: '" + settings.string() +
                         "' is there but cannot be opened: " + c.reason + "\n");
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(module);
    fs::remove_all(settings);
  }
}

}  // namespace
