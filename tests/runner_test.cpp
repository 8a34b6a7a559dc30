// The runner around the program: several songs in one run, and stopping on a signal.
#include "host/player/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/machine/key_script.h"
#include "host/machine/stop_signals.h"
#include "host/player/host_files.h"
#include "host/player/host_options.h"
#include "host/player/song_list.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

ModSpec littleTune(uint16_t period) {
  ModSpec tune;
  tune.title = "little";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order = {0};
  Pattern p;
  for (int r = 0; r < 64; r += 8) p.at(r, 0) = Cell{period, 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

class RunnerTest : public TempDirTest {
 protected:
  void SetUp() override { TempDirTest::SetUp(); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  int run(const std::vector<std::string>& args,
          const std::function<void(pc::Machine&)>& setUp = nullptr) {
    out.clear();
    err.clear();
    auto parsed = pc::host::parseHostOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    return pc::host::runPelzo(
        *parsed.options, [&](std::string_view s) { out += s; },
        [&](std::string_view s) { err += s; }, setUp);
  }
  // A key record's items, without its comment lines.
  static std::string items(const std::string& record) {
    std::string out;
    for (size_t at = 0, end; at < record.size(); at = end + 1) {
      end = std::min(record.find('\n', at), record.size() - 1);
      if (record[at] != '#') out += record.substr(at, end + 1 - at);
    }
    return out;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string out, err;
};

TEST(SongListTest, EachSongGetsEverySwitch) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(pc::host::wordsPerSong({"a.mod", "/L"}), (std::vector<Words>{{"a.mod", "/L"}}));
  EXPECT_EQ(pc::host::wordsPerSong({"/H:22000"}), (std::vector<Words>{{"/H:22000"}}));
  EXPECT_EQ(pc::host::wordsPerSong({"/S", "a", "b.mod", ";c", "/L", "c"}),
            (std::vector<Words>{
                {"/S", "a", ";c", "/L"}, {"/S", "b.mod", ";c", "/L"}, {"/S", ";c", "/L", "c"}}));
}

// In a list, each song's options keep only what is its own: its numbered captures and the
// short names among its words, none of the list's words.
TEST(SongListTest, EachSongHoldsItsOwnWordsOnly) {
  pc::host::HostOptions options;
  options.programWords = {"/S", "A~1.MOD", "b.mod", "/L", "C~2.MOD"};
  options.hostNames = {{"A~1.MOD", "/long/a.mod"}, {"C~2.MOD", "/long/c.mod"}};
  options.wavPath = "out.wav";
  const auto songs = pc::host::wordsPerSong(options.programWords);
  const std::vector<pc::host::HostOptions> each = pc::host::optionsPerSong(options, songs);
  ASSERT_EQ(each.size(), 3u);
  using Names = std::map<std::string, std::string>;
  const Names expected[] = {{{"A~1.MOD", "/long/a.mod"}}, {}, {{"C~2.MOD", "/long/c.mod"}}};
  for (size_t i = 0; i < each.size(); ++i) {
    EXPECT_TRUE(each[i].programWords.empty()) << i;
    EXPECT_EQ(each[i].hostNames, expected[i]) << i;
    EXPECT_EQ(each[i].wavPath, "out-" + std::to_string(i + 1) + ".wav");
  }
  EXPECT_EQ(pc::host::optionsPerSong(options, {{"/S", "b.mod"}}).front().programWords,
            options.programWords)
      << "one song keeps the options as they are";
}

// The host names the module and finds the songs by the program's own rules, cut included.
TEST(SongListTest, TheHostTakesWordsAsTheProgramDoes) {
  using pc::host::isSongWord;
  using pc::host::programModuleName;
  EXPECT_EQ(programModuleName("mod.title"), "MOD.TITLE.MOD");
  EXPECT_EQ(programModuleName("Song.Mod"), "SONG.MOD");
  EXPECT_EQ(programModuleName(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_EQ(programModuleName(std::string(253, 'a')), std::string(253, 'A') + ".M");
  EXPECT_TRUE(isSongWord("SONG"));
  EXPECT_FALSE(isSongWord("/L"));
  EXPECT_FALSE(isSongWord(";SONG"));
  // A "/" the program never sees, past its cut, makes no switch of a name.
  EXPECT_TRUE(isSongWord(std::string(255, 'a') + "/L"));
}

TEST(SongListTest, CaptureFilesAreNumberedAfterTheirSong) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"out.wav", "out-2.wav"}, Case{"dir.x/out", "dir.x/out-2"},
                        Case{"/tmp/a.b.png", "/tmp/a.b-2.png"}, Case{".hidden", ".hidden-2"}})
    EXPECT_EQ(pc::host::numberedFile(c.in, 2), c.out) << c.in;
}

TEST_F(RunnerTest, SeveralSongsPlayInTurnAndABrokenOneDoesNotStopTheList) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  fs::create_directory(path("BROKEN.MOD"));  // a name the program cannot read a module from
  writeFile(path("THREE.MOD"), buildMod(littleTune(214)));

  const int brokenAlone = run({"--headless", path("BROKEN.MOD")});
  const std::string brokenMessage = out.substr(out.find("An error occured"));

  const int code = run({"--headless", "--wav=" + path("song.wav"), path("ONE.MOD"),
                        path("BROKEN.MOD"), "/H:22000", path("THREE.MOD")});
  EXPECT_EQ(code, brokenAlone) << "the last exit code that is not 0, else 0";
  EXPECT_EQ(count(out, "playing "), 3u) << out;
  EXPECT_EQ(count(out, "output frequency: 22000hz."), 3u) << "every song gets the switches";
  EXPECT_EQ(count(out, "press [ESC] to cancel playing"), 2u) << out;
  EXPECT_NE(out.find(brokenMessage), std::string::npos) << out;
  EXPECT_LT(out.find("ONE.MOD"), out.find("BROKEN.MOD"));
  EXPECT_LT(out.find("BROKEN.MOD"), out.find("THREE.MOD"));
  EXPECT_GT(fs::file_size(path("song-1.wav")), 44u + 20000u);
  EXPECT_GT(fs::file_size(path("song-3.wav")), 44u + 20000u);
  EXPECT_FALSE(fs::exists(path("song.wav")));

  // The songs are the ones named, each rendered as it is alone.
  run({"--headless", "--wav=" + path("three.wav"), path("THREE.MOD"), "/H:22000"});
  std::ifstream a(path("song-3.wav"), std::ios::binary), b(path("three.wav"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
}

// The host's list keys end a song from outside at their virtual time: Ctrl+N goes on to the
// next song at once (no end screen), Ctrl+Q ends the list; a record keeps them, so the song's
// record played back ends where the song did.
TEST_F(RunnerTest, TheListKeysMoveThroughTheList) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  writeFile(path("TWO.MOD"), buildMod(littleTune(214)));
  ASSERT_EQ(run({"--headless", "--wav=" + path("whole.wav"), path("ONE.MOD")}), 0);
  const auto whole = fs::file_size(path("whole.wav"));

  EXPECT_EQ(run({"--headless", "--keys=3:CTRL+N", "--wav=" + path("next.wav"),
                 "--record-keys=" + path("keys.txt"), path("ONE.MOD"), path("TWO.MOD")}),
            0);
  EXPECT_EQ(count(out, "playing "), 2u) << out;
  for (const char* wav : {"next-1.wav", "next-2.wav"}) {
    // A second of sound at 16000 Hz, not the song's seven.
    EXPECT_LT(fs::file_size(path(wav)), 44u + 16000u) << wav;
    EXPECT_LT(fs::file_size(path(wav)) * 4, whole) << wav;
  }
  std::ifstream record(path("keys-1.txt"));
  EXPECT_EQ(items(std::string(std::istreambuf_iterator<char>(record), {})), "3.000000000:CTRL+N\n");
  EXPECT_EQ(run({"--headless", "--keys=@" + path("keys-1.txt"), "--wav=" + path("again.wav"),
                 path("ONE.MOD")}),
            0);
  EXPECT_EQ(fs::file_size(path("again.wav")), fs::file_size(path("next-1.wav")));

  EXPECT_EQ(run({"--headless", "--keys=3:ctrl+q", path("ONE.MOD"), path("TWO.MOD")}), 0);
  EXPECT_EQ(count(out, "playing "), 1u) << out;
}

// A script's Ctrl+P ends the song where it stands and the list goes on, each song played once:
// going back would replay the script, and its Ctrl+P, from the start. Its record, made in the
// list, played back alone ends where the song did. A list that goes on past a bound is stopped
// by a signal, so a fault ends the test rather than hanging it.
TEST_F(RunnerTest, AScriptedCtrlPEndsTheSongAsPlayed) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  writeFile(path("TWO.MOD"), buildMod(littleTune(214)));
  int songsStarted = 0;
  auto bound = [&](pc::Machine&) {
    if (++songsStarted > 4) std::raise(SIGTERM);
  };
  struct Case {
    std::vector<std::string> songs;
    size_t played;
  };
  for (const Case& c : {Case{{"ONE.MOD"}, 1}, Case{{"ONE.MOD", "TWO.MOD"}, 2}}) {
    songsStarted = 0;
    std::vector<std::string> args = {"--headless", "--limit=30", "--keys=3:CTRL+P",
                                     "--wav=" + path("list.wav"),
                                     "--record-keys=" + path("list.txt")};
    for (const std::string& song : c.songs) args.push_back(path(song));
    EXPECT_EQ(run(args, bound), 0) << err;
    EXPECT_EQ(count(out, "playing "), c.played) << out;
  }
  // The second song's record, played back alone.
  std::ifstream record(path("list-2.txt"));
  EXPECT_EQ(items(std::string(std::istreambuf_iterator<char>(record), {})), "3.000000000:CTRL+P\n");
  songsStarted = 0;
  EXPECT_EQ(run({"--headless", "--keys=@" + path("list-2.txt"), "--wav=" + path("again.wav"),
                 path("TWO.MOD")},
                bound),
            0);
  EXPECT_EQ(count(out, "playing "), 1u) << out;
  auto read = [&](const std::string& name) {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_LT(read("again.wav").size(), 44u + 16000u) << "a second of sound, not the song's seven";
  EXPECT_TRUE(read("again.wav") == read("list-2.wav"));
}

TEST_F(RunnerTest, ASignalEndsTheRunThroughTheTerminationHooksAndTheList) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  for (int signal : {SIGTERM, SIGINT}) {
    pc::FarPtr cardVectorBefore{}, cardVectorAtExit{};
    uint64_t stoppedAt_ns = 0;
    auto setUp = [&](pc::Machine& m) {
      cardVectorBefore = m.cpu.vector(0x0F);  // IRQ 7
      m.dos.setExitProc(m.cpu.registerRoutine("test: at exit", [&, &m = m](pc::Regs&) {
        cardVectorAtExit = m.cpu.vector(0x0F);
        stoppedAt_ns = m.clock.now_ns();
      }));
      m.clock.scheduleAt(5'000'000'000ull, [signal] { std::raise(signal); });
    };
    const int code = run(
        {"--headless", "--wav=" + path("s.wav"), path("ONE.MOD"), "/L", path("ONE.MOD")}, setUp);
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(count(out, "playing "), 1u) << "the list ends too";
    EXPECT_EQ(cardVectorAtExit, cardVectorBefore) << "the program's hooks ran first";
    EXPECT_GE(stoppedAt_ns, 5'000'000'000ull);
    EXPECT_LT(stoppedAt_ns, 5'010'000'000ull);
    EXPECT_GT(fs::file_size(path("s-1.wav")), 44u + 4 * 15000u) << "the capture is finished";
    EXPECT_EQ(pc::host::StopSignals::pending(), 0) << "the note is cleared for the next run";
  }
  // Outside a run the signals have their usual meaning again.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace

namespace {

TEST(HostFilesTest, OtherFormatsAndNonModulesGetOneWarningLine) {
  auto head = [](size_t at, const std::string& tag) {
    std::vector<uint8_t> bytes(64, ' ');
    std::copy(tag.begin(), tag.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> head;
    uint64_t size;
    const char* says;  // nullptr: no warning
  };
  const Case cases[] = {
      {head(0, "Extended Module: tune"), 5000, "an XM module"},
      {head(44, "SCRM"), 5000, "an S3M module"},
      {head(0, "IMPM"), 5000, "an IT module"},
      {head(0, "a tune"), 599, "is no module: 599 bytes"},
      {head(0, "a tune"), 600, nullptr},
      {head(0, "a tune"), 0, "is no module: 0 bytes"},
  };
  for (const Case& c : cases) {
    auto warning = pc::host::moduleWarning(c.head, c.size, "x.mod");
    if (!c.says) {
      EXPECT_FALSE(warning) << *warning;
      continue;
    }
    ASSERT_TRUE(warning) << c.says;
    EXPECT_NE(warning->find(c.says), std::string::npos) << *warning;
    EXPECT_EQ(warning->find('\n'), std::string::npos);
    EXPECT_EQ(warning->rfind("pelzo: 'x.mod'", 0), 0u) << *warning;
  }
}

TEST_F(RunnerTest, ModulesNamedTheAmigaWayOrWithAnotherExtensionPlay) {
  fs::create_directories(dir / "music");
  writeFile(path("music/mod.title"), buildMod(littleTune(428)));
  writeFile(path("music/tune.nst"), buildMod(littleTune(428)));
  std::string expectedWav;
  for (const char* name : {"music/mod.title", "music/tune.nst"}) {
    EXPECT_EQ(run({"--headless", "--wav=" + path("w.wav"), path(name)}), 0);
    EXPECT_NE(out.find("press [ESC]"), std::string::npos) << out;
    std::string shown = path(name);
    for (char& c : shown) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    EXPECT_NE(out.find("playing " + shown + ".MOD."), std::string::npos)
        << "the console keeps the program's name: " << out;
    EXPECT_EQ(err, "");
    std::ifstream f(path("w.wav"), std::ios::binary);
    std::string wav(std::istreambuf_iterator<char>(f), {});
    if (expectedWav.empty()) expectedWav = wav;
    EXPECT_EQ(wav, expectedWav) << name;
  }
  // The program's own name wins when it names a file.
  writeFile(path("music/TUNE.NST.MOD"), {1, 2, 3});
  run({"--headless", path("music/tune.nst")});
  EXPECT_NE(err.find("is no module: 3 bytes, fewer than a module's header; trying it anyway"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// A settings file from a Linux editor reads as one from DOS: the second line is a line of its
// own (without the change it would be part of the first, and the frequency would stay 16000).
TEST_F(RunnerTest, TheUsersSettingsFileTakesThePlaceOfTheOneBesideTheProgram) {
  EXPECT_EQ(pc::host::withCrLfLineEnds("a\nb\r\nc\r\n\nd\re"), "a\r\nb\r\nc\r\n\r\nd\re");
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  fs::create_directories(dir / "config/pelzo");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  for (const std::string ini : {"/L\r\n/H:22000\r\n", "/L\n/H:22000\n", "/L\n/H:22000"}) {
    writeFile(path("config/pelzo/PELZO.INI"), std::vector<uint8_t>(ini.begin(), ini.end()));
    run({"--headless", "--limit=2", path("ONE.MOD")});
    EXPECT_NE(out.find("output frequency: 22000hz."), std::string::npos) << ini << out;
  }
  fs::remove(path("config/pelzo/PELZO.INI"));
  run({"--headless", "--limit=2", path("ONE.MOD")});
  EXPECT_NE(out.find("output frequency: 16000hz."), std::string::npos) << out;
  if (saved)
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

namespace {

TEST_F(RunnerTest, ARecordedSessionReplaysIntoTheSameWav) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  const std::string script = "1.25:RIGHT+ 2.5:RIGHT- 3:2 3.5:P 4:SCE049 4.3:KPPLUS 6:ESC";
  ASSERT_EQ(run({"--headless", "--keys=" + script, "--record-keys=" + path("keys.txt"),
                 "--wav=" + path("a.wav"), path("ONE.MOD"), "/L"}),
            0)
      << err;
  ASSERT_EQ(run({"--headless", "--keys=@" + path("keys.txt"), "--wav=" + path("b.wav"),
                 path("ONE.MOD"), "/L"}),
            0)
      << err;
  auto read = [&](const std::string& name) {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_GT(read("a.wav").size(), 44u + 5 * 15000u);
  EXPECT_EQ(read("a.wav"), read("b.wav"));
  auto original = pc::host::parseKeyScript(script),
       recorded = pc::host::parseKeyScript(read("keys.txt"));
  ASSERT_TRUE(recorded.events) << recorded.error;
  EXPECT_EQ(*recorded.events, *original.events);
  EXPECT_NE(read("keys.txt").find("4.000000000:SCE049+\n"), std::string::npos) << read("keys.txt");
  // A record that cannot be written in full fails the run like the other captures.
  EXPECT_EQ(run({"--headless", "--keys=1:ESC", "--record-keys=/dev/full", path("ONE.MOD")}), 2);
  EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
}

}  // namespace

namespace {

// The user's settings file for as long as it lives, in a folder of the test's own.
class SettingsFile {
 public:
  SettingsFile(const fs::path& folder, const std::string& text) : path_(folder / "pelzo") {
    if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_ = saved;
    fs::create_directories(path_);
    std::ofstream(path_ / "PELZO.INI") << text;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~SettingsFile() {
    fs::remove(path_ / "PELZO.INI");
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

 private:
  fs::path path_;
  std::optional<std::string> saved_;
};

// A record begins with what decided its run: the version, the module, the switches in effect
// (the settings file's, then the command line's), the settings file's words and the machine
// options that change the run; it ends with the run's end. A replay says, on a line of its own,
// each way in which it differs, and plays on with its own options; a record without a header,
// as older ones are, replays as it always did.
TEST_F(RunnerTest, AReplaySaysWhereItDiffersFromTheRecordsRun) {
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  writeFile(path("TWO.MOD"), buildMod(littleTune(214)));
  auto read = [&](const std::string& name) {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  {
    SettingsFile settings(dir / "config", "/S\n");
    ASSERT_EQ(run({"--headless", "--limit=20", "--keys=3:1 5:ESC", "--record-keys=" + path("rec"),
                   "--wav=" + path("rec.wav"), path("ONE.MOD"), "/H:22000"}),
              0)
        << err;
  }
  const std::string record = read("rec");
  for (const char* line :
       {"# version: ", "# module: ONE.MOD\n", "# switches: /H:22000 /S\n", "# settings file: /S\n",
        "# machine: --conv=560 --xms=on --umb=160 --sb=220,7,3.02 --limit=20\n",
        "\n5.000000000:ESC+\n", "\n# end: "})
    EXPECT_NE(record.find(line), std::string::npos) << line << " in\n" << record;
  const std::string headless = items(record);  // the record as older versions wrote it
  writeFile(path("old"), std::vector<uint8_t>(headless.begin(), headless.end()));
  std::string otherVersion = record;
  otherVersion.replace(otherVersion.find("# version: ") + 11, 1, "0.");
  writeFile(path("older"), std::vector<uint8_t>(otherVersion.begin(), otherVersion.end()));
  std::string otherEnd = record;
  otherEnd.replace(otherEnd.find("# end: ") + 7, 1, "9");
  writeFile(path("longer"), std::vector<uint8_t>(otherEnd.begin(), otherEnd.end()));

  struct Case {
    const char* what;
    std::string settings, keys;
    std::vector<std::string> options;
    std::vector<const char*> says;  // the lines it says, by a part of each; none: it is the same
    std::string module = "ONE.MOD";
  };
  const std::vector<Case> cases = {
      {"the same run", "/S\n", "rec", {"/H:22000"}, {}},
      {"the switch from the settings file", "/S\n/H:22000\n", "rec", {}, {}},
      {"another rate", "/S\n", "rec", {}, {"the switches '/H:22000 /S'", "this run '/S'"}},
      {"no settings file", "", "rec", {"/H:22000"}, {"(settings file '/S'), this run '/H:22000'"}},
      {"another machine",
       "/S\n",
       "rec",
       {"/H:22000", "--xms=off", "--conv=500"},
       {"the session had --conv=560 --xms=on, this run --conv=500 --xms=off"}},
      {"a limit before the end",
       "/S\n",
       "rec",
       {"/H:22000", "--limit=4"},
       {"the session had --limit=20, this run --limit=4", "the replay ended at "}},
      {"a limit after the end", "/S\n", "rec", {"/H:22000", "--limit=30"}, {}},
      {"another module",
       "/S\n",
       "rec",
       {"/H:22000"},
       {"the session played 'ONE.MOD', this run 'TWO.MOD'"},
       "TWO.MOD"},
      {"an older record", "/S\n", "old", {"/H:22000"}, {}},
      {"another version", "/S\n", "older", {"/H:22000"}, {"the record is of pelzo '0."}},
      {"a run that ended elsewhere", "/S\n", "longer", {"/H:22000"}, {" s, the session at 9."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFile settings(dir / "config", c.settings);
    std::vector<std::string> args = {"--headless", "--keys=@" + path(c.keys),
                                     "--wav=" + path("replay.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path(c.module));
    EXPECT_EQ(run(args), 0) << err;
    EXPECT_EQ(err.empty(), c.says.empty()) << err;
    EXPECT_EQ(count(err, "pelzo: --keys: the "), count(err, "\n")) << "whole lines: " << err;
    for (const char* part : c.says) EXPECT_NE(err.find(part), std::string::npos) << err;
    if (c.says.empty()) {
      EXPECT_TRUE(read("replay.wav") == read("rec.wav")) << "the same sound";
    }
  }
}

TEST_F(RunnerTest, EscapeTapsEndARunThatIsPaused) {
  // What closing the window does, while the program waits inside its pause for a key.
  writeFile(path("ONE.MOD"), buildMod(littleTune(428)));
  uint64_t endedAt_ns = 0;
  auto setUp = [&](pc::Machine& m) {
    m.dos.setExitProc(m.cpu.registerRoutine(
        "test: at exit", [&, &m = m](pc::Regs&) { endedAt_ns = m.clock.now_ns(); }));
    pc::host::tapEscapeEvery(m, 3'000'000'000ull, 250'000'000ull);
  };
  EXPECT_EQ(run({"--headless", "--keys=2:P", path("ONE.MOD"), "/L"}, setUp), 0) << err;
  EXPECT_GT(endedAt_ns, 3'000'000'000ull);
  EXPECT_LT(endedAt_ns, 4'000'000'000ull);
}

}  // namespace
