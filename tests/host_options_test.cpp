// The runner's own options and the translation of host paths for the program.
#include "host/player/host_options.h"

#include <gtest/gtest.h>

#include "host/player/runner.h"

namespace {

using pc::host::parseHostOptions;
using pc::host::translateWord;

// With no word naming an existing file, translation depends only on the form of each word.
bool nothingExists(const std::string&) {
  return false;
}
// Makes "song.mod" and "L" count as existing files.
bool onlySongExists(const std::string& w) {
  return w == "song.mod" || w == "L";
}

TEST(HostOptionsTest, WordsAndSwitchesReachTheProgram) {
  struct Case {
    std::string in, out;
  };
  // Most words starting with '/' become backslash paths, while the switch-like words here ("/L",
  // "/H:22000", "/PRO", "/SB4", "/FLT", "/x.mo") and a lone "/" pass unchanged.
  for (const Case& c :
       {Case{"~/music/song.mod", "~\\music\\song.mod"}, Case{"./song.mod", ".\\song.mod"},
        Case{"/home/a/b.mod", "\\home\\a\\b.mod"}, Case{"/L", "/L"}, Case{"/H:22000", "/H:22000"},
        Case{"/PRO", "/PRO"}, Case{"song", "song"}, Case{"/x.mod", "\\x.mod"},
        Case{"/X.Mod", "\\X.Mod"}, Case{"/x.mo", "/x.mo"}, Case{"/music/x", "\\music\\x"},
        // A path holds a switch's letters as any other: it is a path all the same.
        Case{"/music/PROJECTS/x.mod", "\\music\\PROJECTS\\x.mod"},
        Case{"/data/SBmix/x", "\\data\\SBmix\\x"}, Case{"/mnt/H:/x.mod", "\\mnt\\H:\\x.mod"},
        Case{"/sb.mod", "\\sb.mod"}, Case{"/h:44000/x", "\\h:44000\\x"}, Case{"/SB4", "/SB4"},
        Case{"/FLT", "/FLT"}, Case{"/", "/"}}) {
    EXPECT_EQ(translateWord(c.in, nothingExists), c.out) << c.in;
  }
  // A word naming an existing file is passed unchanged.
  EXPECT_EQ(translateWord("song.mod", onlySongExists), "song.mod");
}

TEST(HostOptionsTest, MachineOptionsParse) {
  auto r = parseHostOptions(
      {"--conv=100", "--xms=off", "--umb=64", "--rtc=23:59:30", "a.mod", "/L", "--headless"},
      nothingExists);
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->conventionalKb, 100u);
  EXPECT_FALSE(r.options->xms);
  EXPECT_EQ(r.options->umbKb, 64u);
  // 23:59:30 is 23*3600 + 59*60 + 30 = 86370 seconds.
  EXPECT_EQ(r.options->rtc_s, 86370u);
  EXPECT_TRUE(r.options->headless);
  // Words that are not runner options reach the program in their given order.
  EXPECT_EQ(r.options->programWords, (std::vector<std::string>{"a.mod", "/L"}));
}

TEST(HostOptionsTest, BadOptionsAreOneClearLine) {
  for (std::string bad : {"--bogus", "--conv=abc", "--conv=5", "--xms=maybe", "--rtc=25:00:00",
                          "--umb=999", "--help=x", "--rtc", "--limit=0", "--limit=x"}) {
    auto r = parseHostOptions({bad}, nothingExists);
    EXPECT_FALSE(r.options) << bad;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << bad;
    // rfind with position 0 only matches at the start, so this checks for the "pelzo: " prefix.
    EXPECT_EQ(r.error.rfind("pelzo: ", 0), 0u) << bad;
  }
}

TEST(HostOptionsTest, ProgramPathLiesBesideTheExecutable) {
  std::string path = pc::host::dosProgramPath();
  // The last 10 characters are "\PELZO.EXE"; a path shorter than 10 would make substr throw.
  EXPECT_EQ(path.substr(path.size() - 10), "\\PELZO.EXE");
  EXPECT_EQ(path.find('/'), std::string::npos);
}

}  // namespace
