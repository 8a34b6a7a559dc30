// The option stage: option strings, number fields, the settings file's lines and the whole
// stage run on the virtual PC.
#include "program/session/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "program/sound/card.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pelzo::PlayerOptions;
// The first field is false, and the tests using this setup expect nothing to be detected: DSP
// write port 0 and an IRQ error.
const pc::SoundBlasterConfig kNoCard{false, 0x220, 7, 3, 2};

// Compares the ten fields that the table below checks; describe prints the same ten when a case
// fails.
bool sameOptions(const PlayerOptions& a, const PlayerOptions& b) {
  return a.moduleFileName == b.moduleFileName && a.outputFrequency == b.outputFrequency &&
         a.dmaBufferSize == b.dmaBufferSize && a.irq == b.irq && a.forcePro == b.forcePro &&
         a.forcePlainSb == b.forcePlainSb && a.pro40Fix == b.pro40Fix &&
         a.outputFilter == b.outputFilter && a.loopModule == b.loopModule &&
         a.startWithAnalyzer == b.startWithAnalyzer;
}

std::string describe(const PlayerOptions& o) {
  return "name='" + o.moduleFileName + "' H=" + std::to_string(o.outputFrequency) +
         " B=" + std::to_string(o.dmaBufferSize) + " I=" + std::to_string(o.irq) +
         " pro=" + std::to_string(o.forcePro) + " sb=" + std::to_string(o.forcePlainSb) +
         " sb4=" + std::to_string(o.pro40Fix) + " flt=" + std::to_string(o.outputFilter) +
         " l=" + std::to_string(o.loopModule) + " s=" + std::to_string(o.startWithAnalyzer);
}

// Each case parses its strings in order into a default PlayerOptions, applies its expectation to a
// second default one, and compares the two. It also counts how often the parser calls back to ask
// for the card to be detected again.
TEST(OptionString, TableOfOptionStrings) {
  struct Case {
    std::vector<std::string> strings;  // as typed: each is upper-cased before it is parsed
    std::function<void(PlayerOptions&)> expect;
    // Counts parser callbacks: /SB, /PRO, /PROFILE and /SB4X each ask once, while an exact /SB4
    // asks nothing.
    int redetections = 0;
  };
  // Each helper builds an expectation that sets one field and leaves the rest at their defaults.
  auto freq = [](uint16_t f) { return [f](PlayerOptions& o) { o.outputFrequency = f; }; };
  auto buffer = [](uint16_t b) { return [b](PlayerOptions& o) { o.dmaBufferSize = b; }; };
  auto irq = [](uint16_t i) { return [i](PlayerOptions& o) { o.irq = i; }; };
  auto name = [](std::string n) { return [n](PlayerOptions& o) { o.moduleFileName = n; }; };
  auto nothing = [](PlayerOptions&) {};
  // From the table, frequencies from 6000 to 44000 are kept and anything else gives 16000, and
  // buffers from 1000 to 31000 are kept and anything else gives 31000. IRQs 3, 5 and 10 are kept,
  // while 4, junk, a minus or nothing give 7. $ABE0 reads as 44000 in hex. A flag with anything
  // after it matches nothing ("/SX", "/S /L"). A string starting with ';' is skipped. Any other
  // string becomes the module name, cut to 255 characters, and the last one wins.
  const std::vector<Case> cases = {
      {{"/h:6000"}, freq(6000)},
      {{"/H:$ABE0"}, freq(44000)},
      {{"/H:$1F40"}, freq(8000)},
      {{"/h:$abe0"}, freq(44000)},
      {{"/H:5999"}, freq(16000)},
      {{"/H:44001"}, freq(16000)},
      {{"/H:44000"}, freq(44000)},
      {{"/H:440001"}, freq(44000)},  // only five characters are read
      {{"/H:99999"}, freq(16000)},
      {{"/H:44000", "/H:"}, freq(16000)},  // the fallback is fixed, not the value before
      {{"/H:8000", "/H:x"}, freq(16000)},
      {{"/H: 8000"}, freq(8000)},
      {{"/H:+8000"}, freq(8000)},
      {{"/H:-8000"}, freq(16000)},
      {{"/H:8000 "}, freq(16000)},  // a trailing blank is junk
      {{"/H:12A45"}, freq(16000)},
      {{"/H:$"}, freq(16000)},
      {{"/H:+"}, freq(16000)},
      {{"/H:6000/B:2000"}, freq(16000)},  // the first matching row decides, field "6000/"
      {{"X/H:8000"}, freq(16000)},        // the field is taken by position: ":8000"
      {{"  /H:44000"}, freq(16000)},      // field "H:440"
      {{"/H:44000 /L"}, freq(44000)},
      {{"/B:999"}, buffer(31000)},
      {{"/B:1000"}, buffer(1000)},
      {{"/B:31000"}, buffer(31000)},
      {{"/B:65536"}, buffer(31000)},
      {{"/B:999999"}, buffer(31000)},
      {{"/B:$FFFFF"}, buffer(31000)},
      {{"/B:$3E8"}, buffer(1000)},
      {{"/I:4"}, irq(7)},
      {{"/I:10"}, irq(10)},
      {{"/I:5X"}, irq(7)},
      {{"/I:5"}, irq(5)},
      {{"/I:+3"}, irq(3)},
      {{"/I:$A"}, irq(10)},
      {{"/I:-2"}, irq(7)},
      {{"/I:"}, irq(7)},
      {{"/SB4"}, [](PlayerOptions& o) { o.pro40Fix = true; }},
      {{"/SB4X"}, [](PlayerOptions& o) { o.forcePlainSb = true; }, 1},
      {{"/sb"}, [](PlayerOptions& o) { o.forcePlainSb = true; }, 1},
      {{"/PROFILE"}, [](PlayerOptions& o) { o.forcePro = true; }, 1},
      {{"/PRO", "/SB"},
       [](PlayerOptions& o) {
         // Neither flag clears the other, and each string asks for detection once, so the count is
         // 2.
         o.forcePro = true;
         o.forcePlainSb = true;
       },
       2},
      {{"/flt"}, [](PlayerOptions& o) { o.outputFilter = true; }},
      {{"/S"}, [](PlayerOptions& o) { o.startWithAnalyzer = true; }},
      {{"/l"}, [](PlayerOptions& o) { o.loopModule = true; }},
      {{"/SX"}, nothing},
      {{"/S /L"}, nothing},
      {{"  /L"}, nothing},
      {{";/L"}, nothing},
      {{";SONG"}, nothing},
      {{"   "}, name("   ")},
      {{"a.mod", "b"}, name("B")},
      {{"s\xF6ng\xE4"}, name("S\xF6NG\xE4")},  // bytes above 127 are left alone
      {{"\xE4/h:8000"}, freq(16000)},
      {{std::string(300, 'x')}, name(std::string(255, 'X'))},
  };
  // Both sides start from the defaults, so each expectation only needs to name what changes.
  for (const Case& c : cases) {
    PlayerOptions got, want;
    int redetections = 0;
    for (const std::string& s : c.strings)
      pelzo::parseOptionString(pelzo::upperCase(s), got, [&] { ++redetections; });
    c.expect(want);
    // A case with several strings is labelled by its first string, followed by "...".
    std::string label = c.strings.front() + (c.strings.size() > 1 ? " ..." : "");
    EXPECT_TRUE(sameOptions(got, want))
        << label << "\n got:  " << describe(got) << "\n want: " << describe(want);
    EXPECT_EQ(redetections, c.redetections) << label;
  }
}

// From the cases, a field may have leading blanks, then at most one sign, then an optional '$' for
// hex, then digits up to the end. A tab, a trailing blank, a second sign, a bad digit or no digits
// at all give nullopt. For example, "+$ff" is 255 and "$Ab" is 10 × 16 + 11 = 171.
TEST(OptionString, NumberFields) {
  struct Case {
    std::string field;
    std::optional<int32_t> value;
  };
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"  12", 12},
                                         {"-12", -12},
                                         {"+$ff", 255},
                                         {"$Ab", 171},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"-", std::nullopt},
                                         {"$", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"1-", std::nullopt},
                                         {"$G", std::nullopt},
                                         {"12AB", std::nullopt},
                                         {"--1", std::nullopt},
                                         {"\t1", std::nullopt}}) {
    EXPECT_EQ(pelzo::parseNumberField(c.field), c.value) << "'" << c.field << "'";
  }
  // Every hexadecimal digit in either case, alone and in front of a zero.
  const std::string upper = "0123456789ABCDEF", lower = "0123456789abcdef";
  // For example, 'f' gives 15 alone and 240 before a zero, which shows lower-case digits count
  // like upper-case ones.
  for (int d = 0; d < 16; ++d) {
    for (char digit : {upper[d], lower[d]}) {
      EXPECT_EQ(pelzo::parseNumberField(std::string("$") + digit), d) << digit;
      EXPECT_EQ(pelzo::parseNumberField(std::string("$") + digit + "0"), 16 * d) << digit;
    }
  }
}

// The last three characters become "INI" whatever they were. A name shorter than three characters
// becomes "INI" alone.
TEST(OptionString, SettingsFileNameReplacesTheLastThreeCharacters) {
  EXPECT_EQ(pelzo::settingsFileName("C:\\PLAYERS\\PELZO.EXE"), "C:\\PLAYERS\\PELZO.INI");
  EXPECT_EQ(pelzo::settingsFileName("ABC"), "INI");
  EXPECT_EQ(pelzo::settingsFileName("AB"), "INI");
  EXPECT_EQ(pelzo::settingsFileName(""), "INI");
}

TEST(OptionString, UsageTextHasTenLines) {
  EXPECT_EQ(pelzo::kUsageText.size(), 10u);
  EXPECT_EQ(pelzo::kUsageText.front(),
            "Usage: PELZO MODFile[.MOD] [/H:xxxx] [/I:x] [/B:xxxxx] [/PRO] [/SB] [...]");
  EXPECT_EQ(pelzo::kUsageText.back(),
            "       /SB4 tries to fix some problems with the SOUNDBLASTER PRO 4.0");
}

// Feeds the bytes in pieces of the given size. Once feed reports the reader has stopped, the loop
// ends and finish is skipped, so nothing after that point can add a line. Otherwise finish hands
// on the last line even when it has no carriage return.
std::vector<std::string> splitLines(std::string_view bytes, size_t piece) {
  std::vector<std::string> lines;
  auto sink = [&](const std::string& line) { lines.push_back(line); };
  pelzo::SettingsLineReader reader;
  bool open = true;
  for (size_t i = 0; open && i < bytes.size(); i += piece)
    open = reader.feed(bytes.substr(i, piece), sink);
  if (open) reader.finish(sink);
  return lines;
}

// Lines end at CR, and a LF right after a CR is dropped. A lone LF or NUL stays in the line, and
// 1Ah ends all reading. Each line is cut to 255 characters, and the rest up to its CR is lost.
// "A\r\r\nB" gives "A", "", "B".
TEST(SettingsLines, TextRules) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"A", {"A"}},
      {"A\r\n", {"A"}},
      {"A\rB", {"A", "B"}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"A\nB\r\n", {"A\nB"}},  // a lone line feed is part of the line
      {"\n\r\n", {"\n"}},
      {"A\r\n\x1A/L\r\n", {"A"}},
      {"AB\x1A"
       "CD",
       {"AB"}},
      {"\x1A", {}},
      {std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
      {std::string(300, 'X') + "\r\nB", {std::string(255, 'X'), "B"}},
      {std::string(5000, 'Y'), {std::string(255, 'Y')}},
      {std::string(5000, 'Y') + "\x1A"
                                "Z",
       {std::string(255, 'Y')}},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 2 bytes split CR from LF, and cut long lines across feeds; every size must
    // give the same lines.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{512}}) {
      EXPECT_EQ(splitLines(c.bytes, piece), c.lines)
          << "bytes of length " << c.bytes.size() << " in pieces of " << piece;
    }
  }
}

// The whole option stage on a virtual PC, with a settings file beside the program.
class OptionStageTest : public pelzo::test::TempDirTest {
 protected:
  void SetUp() override { TempDirTest::SetUp(); }

  // Writes the file in binary, so CR, LF and 1Ah bytes reach it unchanged. Its name is what
  // settingsFileName makes of PELZO.EXE.
  void settings(const std::string& bytes) {
    std::ofstream(dir / "PELZO.INI", std::ios::binary) << bytes;
  }

  // Runs the stage; returns the exit code, and what it printed in `output`.
  int run(std::vector<std::string> words, bool xms = true, pc::SoundBlasterConfig sbSetup = {}) {
    // Each call builds a fresh machine, so several runs in one test do not share state.
    pc::MachineConfig config;
    config.programPath = (dir / "PELZO.EXE").string();
    config.words = std::move(words);
    config.xms = xms;
    config.soundBlaster = sbSetup;
    // sb was built on the old machine, so it goes first, before that machine is replaced.
    sb.reset();
    // Options and card go back to their defaults; only output keeps text across runs, and tests
    // clear it themselves.
    options = {};
    card = {};
    machine = std::make_unique<pc::Machine>(config);
    machine->dos.setOutput([this](std::string_view s) { output += s; });
    sb = std::make_unique<pelzo::SbDsp>(*machine, this->card, options);
    // Exit code 0 when the stage finishes, and 1 after the error messages the tests check.
    return machine->run([&] { pelzo::readOptions(*machine, options, *sb); });
  }

  std::unique_ptr<pc::Machine> machine;
  pelzo::SbCard card;
  std::unique_ptr<pelzo::SbDsp> sb;
  PlayerOptions options;
  std::string output;
};

// With no switches, the probes decide everything: ".MOD" is added to the name, the DSP write port
// is 220h + Ch = 22Ch, and IRQ 7 is found.
TEST_F(OptionStageTest, ProbesGiveTheDefaults) {
  EXPECT_EQ(run({"song"}), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(options.moduleFileName, "SONG.MOD");
  EXPECT_EQ(card.dspWritePort(), 0x22C);
  EXPECT_EQ(options.irq, 7);
  EXPECT_EQ(options.outputFrequency, 16000);
  EXPECT_EQ(options.dmaBufferSize, 31000);
  EXPECT_EQ(machine->soundBlaster.interruptsRaised(), 2u) << "the IRQ probe runs twice";
}

// Without XMS the default buffer is 30000, but /B:999 is out of range and still falls back to the
// fixed 31000.
TEST_F(OptionStageTest, BufferDefaultFollowsTheXmsDriverButTheFallbackDoesNot) {
  run({"song"}, /*xms=*/false);
  EXPECT_EQ(options.dmaBufferSize, 30000);
  run({"song", "/B:999"}, /*xms=*/false);
  EXPECT_EQ(options.dmaBufferSize, 31000);
}

// The command line is read after the file. "b" replaces "A.MOD", and "/H:" gives the fixed 16000
// rather than the file's 44000. Nothing clears the file's /L.
TEST_F(OptionStageTest, CommandLineWinsOverTheSettingsFile) {
  settings("A.MOD\r\n/H:44000\r\n/L\r\n");
  run({"b", "/H:"});
  EXPECT_EQ(options.moduleFileName, "B.MOD");
  EXPECT_EQ(options.outputFrequency, 16000);
  EXPECT_TRUE(options.loopModule);
}

// The ';' line is skipped, and the name keeps its leading blanks and is upper-cased. Ctrl-Z ends
// the "/h:22050" line, so that line still counts while the /L after it does not.
TEST_F(OptionStageTest, SettingsFileAloneCanNameTheModule) {
  settings("; my settings\r\n  song.nst\r\n\r\n/i:5\r\n/h:22050\x1A/L\r\n");
  run({"/S"});
  EXPECT_EQ(options.moduleFileName, "  SONG.NST.MOD") << "the empty line keeps the name";
  EXPECT_EQ(options.irq, 5);
  EXPECT_EQ(options.outputFrequency, 22050);
  EXPECT_FALSE(options.loopModule) << "nothing after Ctrl-Z is read";
  EXPECT_TRUE(options.startWithAnalyzer);
}

// ".MOD" is added only when it occurs nowhere in the upper-cased name, even in a directory name
// like "MY.MODS". Take 254 characters plus ".MOD": that is 258, cut to 255, which leaves a lone
// ".".
TEST_F(OptionStageTest, ModExtensionIsFoundAnywhereInTheName) {
  for (auto [word, name] : std::vector<std::pair<std::string, std::string>>{
           {"song", "SONG.MOD"},
           {"song.nst", "SONG.NST.MOD"},
           {"my.mods\\song", "MY.MODS\\SONG"},
           {"x.mod", "X.MOD"},
           {std::string(254, 'a'), std::string(254, 'A') + "."}}) {
    run({word});
    EXPECT_EQ(options.moduleFileName, name) << word;
  }
}

// Every broken file leaves the command line's result in place, prints nothing and leaves no file
// open.
TEST_F(OptionStageTest, BadSettingsFilesChangeNothing) {
  struct Case {
    std::string label;
    std::function<void()> make;
  };
  std::string binary;
  // A fixed formula, so the bytes are the same on every run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) % 256);
  const std::vector<Case> cases = {
      {"missing", [] {}},
      {"empty", [this] { settings(""); }},
      {"a directory", [this] { fs::create_directory(dir / "PELZO.INI"); }},
      {"binary", [this, binary] { settings(binary); }},
      {"one long line", [this] { settings(std::string(100000, '/')); }},
  };
  for (const Case& c : cases) {
    // remove_all also clears a directory left by an earlier case, before the next case makes its
    // own file.
    fs::remove_all(dir / "PELZO.INI");
    c.make();
    output.clear();
    EXPECT_EQ(run({"song", "/h:8000"}), 0) << c.label;
    EXPECT_EQ(options.moduleFileName, "SONG.MOD") << c.label;
    EXPECT_EQ(options.outputFrequency, 8000) << c.label;
    EXPECT_EQ(output, "") << c.label;
    EXPECT_EQ(machine->dos.openFileCount(), 0u) << c.label;
  }
}

// The 4000-character line keeps 255 characters and drops the rest up to its CR, so the reader
// stays in step for the /L line.
TEST_F(OptionStageTest, LongLineIsCutAndTheNextLineStillCounts) {
  settings(std::string(4000, 'n') + "\r\n/L\r\n");
  run({});
  // 255 characters kept; the name is full, so the extension is cut off again.
  EXPECT_EQ(options.moduleFileName, std::string(255, 'N'));
  EXPECT_TRUE(options.loopModule);
}

// Without a card both checks would fail; the missing name is reported first, and the IRQ only when
// a name is given.
TEST_F(OptionStageTest, MissingNameComesBeforeMissingIrq) {
  EXPECT_EQ(run({"/L"}, true, kNoCard), 1);
  EXPECT_EQ(output, "An error occured : You didn't specify a MODFile!\r\n");
  output.clear();
  EXPECT_EQ(run({"song"}, true, kNoCard), 1);
  EXPECT_EQ(output, "An error occured : ... can't find the right IRQ!\r\n");
}

// The stage accepts the given IRQ and finishes with exit code 0, and the missing card leaves the
// write port at 0.
TEST_F(OptionStageTest, NoCardWithAnIrqGivenIsNotAnErrorHere) {
  EXPECT_EQ(run({"song", "/I:5"}, true, kNoCard), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(options.irq, 5);
  EXPECT_EQ(card.dspWritePort(), 0);
}

// On this card setup /PRO gives stereo output yet proCard stays false; on the default setup /SB
// gives neither.
TEST_F(OptionStageTest, ProAndSbDecideTheCardAgain) {
  run({"song", "/PRO"}, true, pc::SoundBlasterConfig{true, 0x220, 7, 2, 1});
  EXPECT_TRUE(card.stereoOutput);
  EXPECT_FALSE(card.proCard);
  EXPECT_EQ(card.dspWritePort(), 0x22C);

  run({"song", "/SB"});
  EXPECT_FALSE(card.stereoOutput);
  EXPECT_FALSE(card.proCard);
}

}  // namespace
