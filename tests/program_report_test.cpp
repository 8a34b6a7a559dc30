// The program from its start to the end of its console report (up to loading the module): banner,
// usage, XMS line, the fatal option messages, the card, frequency and file lines, and the exit
// codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "host/machine/key_script.h"
#include "program/common/version.h"
#include "program/session/program.h"
#include "tests/support/bounded_run.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The banner opens every report, the usage-only one included.
const std::string kBanner =
    "PELZO Version " PELZO_VERSION
    " SOUNDBLASTER(PRO) MODPlayer - Linux edition, on its own virtual PC\r\n";
// Printed only when the machine has XMS: the sb16 case runs with xms false and its report goes
// from the banner straight to the blank line.
const std::string kXmsLine = "XMS interface found. Version 3.0, Revision 3.95.\r\n";
// None of these runs has the module file, so each report ends with the load failure (and
// exit code 1).
const std::string kNoFile = "An error occured : file not found!\r\n";
// Replaces kNoFile at the end of a report when the card is configured as absent; the card,
// frequency and file lines still come before it.
const std::string kNoCard =
    "An error occured : there seems to be no SOUNDBLASTER CARD installed in your system!\r\n";
// Printed instead of any XMS or card line when there are no words at all, and the exit code is
// then 0.
const std::string kUsage =
    "Usage: PELZO MODFile[.MOD] [/H:xxxx] [/I:x] [/B:xxxxx] [/PRO] [/SB] [...]\r\n"
    "       /H:xxxx defines the output frequency.\r\n"
    "       /I:x specifies the IRQ of the SOUNDBLASTER.\r\n"
    "       /B:xxxxx defines the size of the DMA-Buffer (1000-31000).\r\n"
    "       /PRO enforces the SOUNDBLASTER Pro.\r\n"
    "       /SB enforces the normal SOUNDBLASTER.\r\n"
    "       /FLT enables the output filter of the SOUNDBLASTER PRO.\r\n"
    "       /S start program with (un)Realtime Spectrum Analyzer.\r\n"
    "       /L loops the module.\r\n"
    "       /SB4 tries to fix some problems with the SOUNDBLASTER PRO 4.0\r\n";

// Each test works in a fresh temporary directory that holds the picture, and the program is given
// a path inside it as its own.
class ProgramReportTest : public pelzo::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pelzo::test::placePicture(dir);
  }

  // Builds a new machine for every call, so several runs in one test share nothing but `output`.
  // The result is the program's exit code: 0 for the usage, 1 for each fatal message in these
  // tests.
  int run(std::vector<std::string> words, pc::SoundBlasterConfig sb = {}, bool xms = true) {
    pc::MachineConfig config;
    config.programPath = (dir / "PELZO.EXE").string();
    config.words = std::move(words);
    config.xms = xms;
    config.soundBlaster = sb;
    pc::Machine machine(config);
    // Appends rather than replaces, so a test that runs more than once clears `output` before each
    // run.
    machine.dos.setOutput([this](std::string_view s) { output += s; });
    // Enter answers the end screen's wait for a key.
    pc::host::KeyScriptPlayer endKey(machine, {}, true);
    pelzo::Program program(machine);
    return pelzo::test::runWithin(machine, [&] { program.main(); });
  }

  std::string output;
};

// A settings file that names a module does not count as words: the usage still comes and the run
// ends with 0.
TEST_F(ProgramReportTest, NoWordsGiveTheUsageEvenWithASettingsFile) {
  std::ofstream(dir / "PELZO.INI", std::ios::binary) << "SONG.MOD\r\n";
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(output, kBanner + kUsage);
}

TEST_F(ProgramReportTest, NoModuleName) {
  EXPECT_EQ(run({"/L"}), 1);
  EXPECT_EQ(output,
            kBanner + kXmsLine + "\r\n" + "An error occured : You didn't specify a MODFile!\r\n");
}

TEST_F(ProgramReportTest, NoIrq) {
  // Reading the reports below, the fields are presence, port, IRQ, then the major and minor
  // version: this card prints "Version 3.2" at $220.
  pc::SoundBlasterConfig onTen{true, 0x220, 10, 3, 2};
  EXPECT_EQ(run({"song"}, onTen), 1);
  EXPECT_EQ(output,
            kBanner + kXmsLine + "\r\n" + "An error occured : ... can't find the right IRQ!\r\n");
}

TEST_F(ProgramReportTest, IrqTenGivenByHand) {
  pc::SoundBlasterConfig onTen{true, 0x220, 10, 3, 2};
  EXPECT_EQ(run({"song", "/I:10"}, onTen), 1);
  EXPECT_NE(output.find("SOUNDBLASTER PRO (Version 3.2), Adress: $220, IRQ: 10\r\n"),
            std::string::npos)
      << output;
}

// Defaults give a Pro card at $220 on IRQ 7. The lowercase "/h:" is accepted, and "song" becomes
// "SONG.MOD": uppercased, with the extension added.
TEST_F(ProgramReportTest, NormalReport) {
  EXPECT_EQ(run({"song", "/h:22050"}), 1);
  EXPECT_EQ(output, kBanner + kXmsLine + "\r\n" +
                        "SOUNDBLASTER PRO (Version 3.2), Adress: $220, IRQ: 7\r\n"
                        "output frequency: 22050hz.\r\n"
                        "playing SONG.MOD.\r\n"
                        "\r\n" +
                        kNoFile);
}

TEST_F(ProgramReportTest, CardLineVariants) {
  struct Case {
    pc::SoundBlasterConfig sb;
    std::vector<std::string> words;
    bool xms;
    std::string report;  // everything after the banner
  };
  // Without an /H option the frequency is 16000hz. /PRO turns the plain card's line into the "PRO
  // (Version …)" form.
  const pc::SoundBlasterConfig plain{true, 0x240, 5, 2, 1};
  const pc::SoundBlasterConfig sb16{true, 0x220, 2, 4, 5};
  // An absent card still gets a card line, with version 0.0 and port $0, but its IRQ comes from
  // /I:5.
  const pc::SoundBlasterConfig noCard{false, 0x220, 7, 3, 2};
  const std::vector<Case> cases = {
      {plain,
       {"a.mod"},
       true,
       kXmsLine +
           "\r\nSOUNDBLASTER Version 2.1, Adress: $240, IRQ: 5\r\n"
           "output frequency: 16000hz.\r\nplaying A.MOD.\r\n\r\n" +
           kNoFile},
      {plain,
       {"a.mod", "/PRO"},
       true,
       kXmsLine +
           "\r\nSOUNDBLASTER PRO (Version 2.1), Adress: $240, IRQ: 5\r\n"
           "output frequency: 16000hz.\r\nplaying A.MOD.\r\n\r\n" +
           kNoFile},
      {sb16,
       {"a", "/SB", "/H:44000"},
       false,
       "\r\nSOUNDBLASTER Version 4.5, Adress: $220, IRQ: 2\r\n"
       "output frequency: 44000hz.\r\nplaying A.MOD.\r\n\r\n" +
           kNoFile},
      {noCard,
       {"a", "/I:5"},
       true,
       kXmsLine +
           "\r\nSOUNDBLASTER Version 0.0, Adress: $0, IRQ: 5\r\n"
           "output frequency: 16000hz.\r\nplaying A.MOD.\r\n\r\n" +
           kNoCard},
  };
  for (const Case& c : cases) {
    output.clear();
    EXPECT_EQ(run(c.words, c.sb, c.xms), 1);
    // The first and last words name the failing case in the message.
    EXPECT_EQ(output, kBanner + c.report) << c.words.front() << " " << c.words.back();
  }
}

// Hex digits are uppercase and unpadded, and zero keeps a single digit, "$0".
TEST(FormatHex, UpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(pelzo::formatHex(0), "$0");
  EXPECT_EQ(pelzo::formatHex(0x220), "$220");
  EXPECT_EQ(pelzo::formatHex(0x10), "$10");
  EXPECT_EQ(pelzo::formatHex(0xABCDEF), "$ABCDEF");
  EXPECT_EQ(pelzo::formatHex(0xFFFFFFFF), "$FFFFFFFF");
}

}  // namespace
