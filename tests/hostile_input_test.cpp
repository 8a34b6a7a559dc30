// Whole runs of the pelzo executable under hostile conditions on the host: inputs that are no
// regular files, captures that name inputs or each other, file size and memory limits, pipes
// that cannot seek or have closed, module paths the program cannot take as they are, a storm of
// keys, two runs writing one file, and signals in a terminal. Each row builds its condition (a
// FIFO, an rlimit set in the child, a pipe, a pseudo-terminal) and says how the run must end:
// never a crash, never a hang, never a lost file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/machine/capture_file.h"
#include "host/machine/stop_signals.h"
#include "tests/support/mod_builder.h"
#include "tests/support/pelzo_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

class HostileInputTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile((dir / "SONG.MOD").string(), buildMod(busyTune()));
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// One case of the table: what it builds, how pelzo is started, and how the run must end.
using Clock = std::chrono::steady_clock;

struct Case {
  const char* what;
  std::function<void(const fs::path& dir)> make;
  std::vector<std::string> args;
  ChildSetup setup;
  int code;
  std::string err;  // a part of standard error
  std::function<void(const fs::path& dir, const ChildEnd&)> check{};
  std::vector<std::string> alongside{};  // the arguments of a second run at the same time
};

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void makeFifo(const fs::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

std::string longFolder() {
  std::string folder = "deep";
  while (folder.size() < 300) folder += "/" + std::string(60, 'd');
  return folder;
}

// The user's settings file, Linux style: comment lines with LF ends to at least `size` bytes,
// then `last`.
void writeSettings(const fs::path& dir, size_t size, const std::string& last) {
  fs::create_directories(dir / "config/pelzo");
  const std::string comment = "; " + std::string(97, 'x') + "\n";
  std::string text;
  text.reserve(size + comment.size() + last.size());
  while (text.size() < size) text += comment;
  text += last;
  writeFile((dir / "config/pelzo/PELZO.INI").string(),
            std::vector<uint8_t>(text.begin(), text.end()));
}

// A tune of its own, which sounds unlike the busy one.
pelzo::test::ModSpec otherTune() {
  ModSpec tune;
  tune.title = "other";
  tune.instruments.push_back({"square", squareWave(64, 8, 100), 0, 64, 0, 32, {}});
  tune.order = {0};
  Pattern p;
  for (int r = 0; r < 64; r += 4)
    p.at(r, 0) = Cell{static_cast<uint16_t>(r % 8 ? 254 : 170), 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

// 100,000 taps of 1, one a millisecond, past the limit and on.
std::string keyStorm() {
  std::string script;
  char item[32];
  for (int i = 0; i < 100'000; ++i) {
    std::snprintf(item, sizeof item, "%d.%03d:1\n", i / 1000, i % 1000);
    script += item;
  }
  return script;
}

// Runs each case in a folder of its own under `dir` and checks how it ended.
void expectEveryCase(const fs::path& dir, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = dir / std::to_string(&c - cases.data());
    fs::create_directory(d);
    fs::copy_file(dir / "SONG.MOD", d / "SONG.MOD");
    if (c.make) c.make(d);
    ChildSetup setup = c.setup;
    for (std::string& e : setup.env)
      if (size_t at = e.find("{dir}"); at != std::string::npos) e.replace(at, 5, d.string());
    std::vector<Child> children = {startPelzo(d, c.args, setup)};
    if (!c.alongside.empty()) children.push_back(startPelzo(d, c.alongside, setup));
    std::vector<ChildEnd> ends;
    for (const Child& child : children) ends.push_back(finish(child));
    for (const ChildEnd& end : ends) {
      EXPECT_EQ(end.code, c.code) << end.err;
      EXPECT_NE(end.err.find(c.err), std::string::npos) << end.err;
    }
    if (c.check) c.check(d, ends.front());
  }
}

// The temporary files of captures to `name` in `dir` (of one process, when given).
std::vector<std::string> temporariesOf(const fs::path& dir, const std::string& name,
                                       pid_t pid = 0) {
  const std::string head = "." + name + "." + (pid ? std::to_string(pid) + "." : "");
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(head, 0) == 0)
      found.push_back(entry.path().filename().string());
  return found;
}

// The start of every Matroska file.
bool isMatroska(const std::string& bytes) {
  return bytes.rfind("\x1a\x45\xdf\xa3", 0) == 0;
}

TEST_F(HostileInputTest, EveryCaseEndsAsItMust) {
  std::vector<Case> cases = {
      {"a folder as the key file",
       [](auto& d) { fs::create_directory(d / "keys"); },
       {"--headless", "--keys=@keys", "SONG.MOD"},
       {},
       2,
       "pelzo: --keys: cannot read the script file 'keys': Is a directory\n"},
      {"/dev/zero as the key file",
       nullptr,
       {"--headless", "--keys=@/dev/zero", "SONG.MOD"},
       {},
       2,
       "pelzo: --keys: cannot read the script file '/dev/zero': not a regular file\n"},
      {"a FIFO with no writer as the key file",
       [](auto& d) { makeFifo(d / "keys"); },
       {"--headless", "--keys=@keys", "SONG.MOD"},
       {},
       2,
       "keys': not a regular file\n"},
      {"a key file past its size",
       [](auto& d) { writeFile((d / "big").string(), std::vector<uint8_t>((8u << 20) + 1, ' ')); },
       {"--headless", "--keys=@big", "SONG.MOD"},
       {},
       2,
       "big': larger than 8388608 bytes\n"},
      {"a key file that begins with a byte-order mark",
       [](auto& d) {
         writeText(d / "marked.txt",
                   "\xEF\xBB\xBF"
                   "4:ESC\n");
       },
       {"--headless", "--limit=20", "--keys=@marked.txt", "--wav=out.wav", "SONG.MOD"},
       {},
       0,
       "",
       [](auto& d, const ChildEnd& end) {
         EXPECT_EQ(end.err, "");
         EXPECT_LT(wavSeconds(read(d / "out.wav")), 3) << "Escape ended the song";
       }},
      {"a key file with a name of 5 MB",
       [](auto& d) { writeText(d / "long.txt", "1:" + std::string(5'000'000, 'X')); },
       {"--headless", "--keys=@long.txt", "SONG.MOD"},
       {},
       2,
       "pelzo: --keys: line 1: unknown key 'XXXX",
       [](auto&, const ChildEnd& end) { EXPECT_LT(end.err.size(), 160u) << "a short excerpt"; }},
      {"a FIFO with no writer as the module",
       [](auto& d) { makeFifo(d / "PIPE.MOD"); },
       {"--headless", "PIPE.MOD"},
       {},
       1,
       "pelzo: './PIPE.MOD' is there but cannot be opened: not a regular file\n",
       [](auto&, const ChildEnd& end) {
         EXPECT_NE(end.out.find("An error occured : file not found!"), std::string::npos);
       }},
      {"a FIFO as the user's settings file",
       [](auto& d) {
         fs::create_directories(d / "config/pelzo");
         makeFifo(d / "config/pelzo/PELZO.INI");
       },
       {"--headless", "--limit=3", "SONG.MOD"},
       {.env = {"XDG_CONFIG_HOME={dir}/config"}},
       0,
       "/config/pelzo/PELZO.INI' is there but cannot be opened: not a regular file\n"},
      {"a settings file past 64 KB with LF line ends",
       [](auto& d) { writeSettings(d, 70'000, "/H:44000\n"); },
       {"--headless", "--limit=3", "SONG.MOD"},
       {.env = {"XDG_CONFIG_HOME={dir}/config"}},
       0,
       "",
       [](auto&, const ChildEnd& end) {
         EXPECT_EQ(end.err, "");
         EXPECT_NE(end.out.find("output frequency: 44000hz."), std::string::npos) << end.out;
       }},
      {"a settings file past 16 MiB with LF line ends",
       [](auto& d) { writeSettings(d, (16u << 20) + 1, "/H:44000\n"); },
       {"--headless", "--limit=3", "SONG.MOD"},
       {.env = {"XDG_CONFIG_HOME={dir}/config"}},
       0,
       "/config/pelzo/PELZO.INI' is larger than 16 MiB; it is read as it is, and its LF line "
       "ends do not end its lines\n"},
      {"a file size limit under the WAV",
       nullptr,
       {"--headless", "--wav=out.wav", "SONG.MOD"},
       {.fileSize_bytes = 10240},
       2,
       "pelzo: the WAV file 'out.wav' could not be written in full: File too large\n",
       [](auto& d, const ChildEnd&) {
         const std::string wav = read(d / "out.wav");
         EXPECT_EQ(wav.size(), 10240u);
         expectWholeWav(wav);
       }},
      {"a WAV over the module",
       nullptr,
       {"--headless", "--wav=SONG.MOD", "SONG.MOD"},
       {},
       2,
       "pelzo: --wav=SONG.MOD names 'SONG.MOD', which the run reads; nothing was written\n",
       [](auto& d, const ChildEnd& end) {
         EXPECT_EQ(read(d / "SONG.MOD").size(), buildMod(busyTune()).size());
         EXPECT_EQ(end.out, "") << "refused before the program starts";
       }},
      {"a key record over the key file",
       [](auto& d) {
         writeFile((d / "keys.txt").string(), {'1', ':', 'E', 'S', 'C'});
       },
       {"--headless", "--keys=@keys.txt", "--record-keys=./keys.txt", "SONG.MOD"},
       {},
       2,
       "names 'keys.txt', which the run reads",
       [](auto& d, const ChildEnd&) { EXPECT_EQ(read(d / "keys.txt"), "1:ESC"); }},
      {"two captures naming one file",
       nullptr,
       {"--headless", "--wav=X", "--trace=./X", "SONG.MOD"},
       {},
       2,
       "pelzo: --trace=./X names the file of another capture, 'X'; nothing was written\n",
       [](auto& d, const ChildEnd&) { EXPECT_FALSE(fs::exists(d / "X")); }},
      {"a picture after the run's end",
       nullptr,
       {"--headless", "--limit=3", "--shot=10:late.png", "SONG.MOD"},
       {},
       2,
       "before the picture late.png at 10.000 s; it was not written\n"},
      {"a WAV to a pipe",
       nullptr,
       {"--headless", "--limit=4", "--wav=/dev/stdout", "SONG.MOD"},
       {},
       0,
       "playing SONG.MOD.",  // the console goes to standard error
       [](auto&, const ChildEnd& end) {
         const std::string& wav = end.out;
         ASSERT_GT(wav.size(), 44u + 30000u);
         EXPECT_EQ(wav.substr(0, 4), "RIFF");
         EXPECT_EQ(le32(wav, 4), 0xFFFFFFFFu);
         EXPECT_EQ(le32(wav, 40), 0xFFFFFFFFu);
         EXPECT_EQ(le16(wav, 22), 2) << "a Pro card plays stereo";
         EXPECT_EQ(le32(wav, 24), 15625u);
       }},
      {"standard output closed",
       nullptr,
       {"--headless", "--limit=4", "--wav=out.wav", "SONG.MOD"},
       {.stdoutClosed = true},
       0,
       "",
       [](auto& d, const ChildEnd& end) {
         EXPECT_EQ(end.err, "");
         const std::string wav = read(d / "out.wav");
         expectWholeWav(wav);
         EXPECT_GT(wavSeconds(wav), 1.5);
       }},
      {"a module path over 255 characters",
       [](auto& d) {
         fs::create_directories(d / longFolder());
         fs::copy_file(d / "SONG.MOD", d / longFolder() / "My Song.mod");
       },
       {"--headless", "--limit=3", longFolder() + "/My Song.mod"},
       {},
       0,
       "",
       [](auto&, const ChildEnd& end) {
         EXPECT_NE(end.out.find("playing MYSONG~1.MOD."), std::string::npos) << end.out;
         EXPECT_NE(end.out.find("press [ESC]"), std::string::npos) << end.out;
       }},
      {"a module name with a backslash",
       [](auto& d) { fs::copy_file(d / "SONG.MOD", d / "a\\b.mod"); },
       {"--headless", "--limit=3", "a\\b.mod"},
       {},
       0,
       "",
       [](auto&, const ChildEnd& end) {
         EXPECT_NE(end.out.find("playing AB~1.MOD."), std::string::npos) << end.out;
       }},
      {"a missing path that holds switches' letters",
       nullptr,
       {"--headless", "/no-such-folder/PROJECTS/SBmix/H:1/x.mod"},
       {},
       1,
       "",
       [](auto&, const ChildEnd& end) {
         EXPECT_NE(end.out.find("An error occured : file not found!"), std::string::npos)
             << end.out;
         EXPECT_NE(end.out.find("SOUNDBLASTER PRO"), std::string::npos) << "no switch was taken";
       }},
      {"a module whose name begins with ';'",
       [](auto& d) { fs::copy_file(d / "SONG.MOD", d / ";lead.mod"); },
       {"--headless", "--limit=3", ";lead.mod"},
       {},
       0,
       "",
       [](auto&, const ChildEnd& end) {
         EXPECT_NE(end.out.find("playing .\\;LEAD.MOD."), std::string::npos) << end.out;
       }},
      {"a real MYSONG~2.MOD between two long paths of the same short name",
       [](auto& d) {
         for (const char* name : {"My Song.mod", "My Song!.mod"}) {
           fs::create_directories(d / longFolder());
           fs::copy_file(d / "SONG.MOD", d / longFolder() / name);
         }
         writeFile((d / "MYSONG~2.MOD").string(), buildMod(otherTune()));
       },
       {"--headless", "--limit=3", "--wav=out.wav", longFolder() + "/My Song.mod", "MYSONG~2.MOD",
        longFolder() + "/My Song!.mod"},
       {},
       0,
       "",
       [](auto& d, const ChildEnd& end) {
         for (const char* name : {"MYSONG~1.MOD", "MYSONG~2.MOD", "MYSONG~3.MOD"})
           EXPECT_NE(end.out.find(std::string("playing ") + name), std::string::npos) << end.out;
         finish(startPelzo(d, {"--headless", "--limit=3", "--wav=alone.wav", "MYSONG~2.MOD"}, {}));
         EXPECT_TRUE(read(d / "out-2.wav") == read(d / "alone.wav")) << "the real file plays";
         EXPECT_TRUE(read(d / "out-3.wav") == read(d / "out-1.wav")) << "the long path plays";
       }},
      {"100,000 key taps against --limit=30",
       [](auto& d) {
         const std::string storm = keyStorm();
         writeFile((d / "storm.txt").string(), std::vector<uint8_t>(storm.begin(), storm.end()));
       },
       {"--headless", "--limit=30", "--keys=@storm.txt", "--wav=out.wav", "SONG.MOD", "/L"},
       {},
       0,
       "",
       [](auto& d, const ChildEnd&) {
         const double played = wavSeconds(read(d / "out.wav"));
         EXPECT_GT(played, 25);
         EXPECT_LT(played, 30) << "the sound starts two seconds in";
       }},
      {"two runs writing one WAV at once",
       nullptr,
       {"--headless", "--limit=300", "--wav=out.wav", "SONG.MOD", "/L"},
       {},
       0,
       "",
       [](auto& d, const ChildEnd&) {
         // Whichever run finished last, the file is the whole of that one run.
         const std::string wav = read(d / "out.wav");
         expectWholeWav(wav);
         finish(startPelzo(d, {"--headless", "--limit=300", "--wav=a.wav", "SONG.MOD", "/L"}, {}));
         finish(startPelzo(
             d, {"--headless", "--limit=200", "--wav=b.wav", "SONG.MOD", "/L", "/H:22000"}, {}));
         EXPECT_TRUE(wav == read(d / "a.wav") || wav == read(d / "b.wav"));
         for (const auto& entry : fs::directory_iterator(d))
           EXPECT_NE(entry.path().filename().string().rfind(".out.wav.", 0), 0u)
               << "left behind: " << entry.path();
       },
       {"--headless", "--limit=200", "--wav=out.wav", "SONG.MOD", "/L", "/H:22000"}},
  };
  expectEveryCase(dir, cases);
}

// A capture that names what it may not (a file the run reads, another capture's file, a pipe
// where only a regular file will do), and an option that shapes no capture: refused before
// anything is written.
TEST_F(HostileInputTest, ACaptureThatNamesWhatItMayNotIsRefused) {
  expectEveryCase(
      dir,
      {
          {"a video over the module",
           [](auto& d) { fs::copy_file(d / "SONG.MOD", d / "song.mkv"); },
           {"--headless", "--video=song.mkv", "song.mkv"},
           {},
           2,
           "pelzo: --video=song.mkv names 'song.mkv', which the run reads; nothing was written\n",
           [](auto& d, const ChildEnd& end) {
             EXPECT_EQ(read(d / "song.mkv"), read(d / "SONG.MOD"));
             EXPECT_EQ(end.out, "") << "refused before the program starts";
           }},
          {"a video over the key file",
           [](auto& d) {
             writeFile((d / "k.mkv").string(), {'1', ':', 'E', 'S', 'C'});
           },
           {"--headless", "--keys=@k.mkv", "--video=k.mkv", "SONG.MOD"},
           {},
           2,
           "pelzo: --video=k.mkv names 'k.mkv', which the run reads; nothing was written\n",
           [](auto& d, const ChildEnd&) { EXPECT_EQ(read(d / "k.mkv"), "1:ESC"); }},
          {"a video over another capture",
           nullptr,
           {"--headless", "--wav=s.mkv", "--video=s.mkv", "SONG.MOD"},
           {},
           2,
           "pelzo: --video=s.mkv names the file of another capture, 's.mkv'; nothing was "
           "written\n",
           [](auto& d, const ChildEnd&) { EXPECT_FALSE(fs::exists(d / "s.mkv")); }},
          {"a capture over the module the settings file names",
           [](auto& d) {
             fs::create_directories(d / "config/pelzo");
             writeFile((d / "config/pelzo/PELZO.INI").string(), {'S', 'O', 'N', 'G', '\n'});
           },
           {"--headless", "--wav=SONG.MOD", "/L"},
           {.env = {"XDG_CONFIG_HOME={dir}/config"}},
           2,
           "SONG.MOD', which the run reads; nothing was written\n",
           [](auto& d, const ChildEnd&) {
             EXPECT_EQ(read(d / "SONG.MOD").size(), buildMod(busyTune()).size());
           }},
          {"a video to a pipe",
           [](auto& d) { makeFifo(d / "p.mkv"); },
           {"--headless", "--video=p.mkv", "SONG.MOD"},
           {},
           2,
           "pelzo: --video=p.mkv names no regular file; nothing was written\n"},
          {"--video-size without --video",
           nullptr,
           {"--headless", "--video-size=640x480", "SONG.MOD"},
           {},
           2,
           "pelzo: --video-size is the size of a --video, and no --video is named\n",
           [](auto&, const ChildEnd& end) {
             EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1);
           }},
      });
}

// A video that is not whole leaves its name as it was, with no temporary file beside it.
TEST_F(HostileInputTest, AVideoThatIsNotWholeLeavesTheFileAsItWas) {
  const auto old = [](const std::string& name) {
    return [name](const fs::path& d) { writeFile((d / name).string(), {'o', 'l', 'd'}); };
  };
  const auto kept = [](const std::string& name) {
    return [name](const fs::path& d, const ChildEnd&) {
      EXPECT_EQ(read(d / name), "old");
      EXPECT_TRUE(temporariesOf(d, name).empty());
    };
  };
  expectEveryCase(
      dir, {
               {"a video of a module that is not there",
                old("good.mkv"),
                {"--headless", "--video=good.mkv", "NOSUCH.MOD"},
                {},
                1,
                "pelzo: the video file 'good.mkv' was not written: the run showed no picture in "
                "a graphics mode\n",
                kept("good.mkv")},
               {"a file size limit under the video",
                old("v.mkv"),
                {"--headless", "--limit=30", "--video=v.mkv", "--video-size=320x240", "SONG.MOD"},
                {.fileSize_bytes = 100000},
                2,
                "pelzo: the video file 'v.mkv' was not written: ",
                kept("v.mkv")},
               {"a list with a song that makes no video",
                nullptr,
                {"--headless", "--limit=3", "--video=list.mkv", "--video-size=320x240", "SONG.MOD",
                 "NOSUCH.MOD"},
                {},
                1,
                "pelzo: the video file 'list-2.mkv' was not written",
                [](auto& d, const ChildEnd&) {
                  EXPECT_TRUE(isMatroska(read(d / "list-1.mkv")));
                  EXPECT_FALSE(fs::exists(d / "list-2.mkv"));
                  EXPECT_TRUE(temporariesOf(d, "list-2.mkv").empty());
                }},
           });
}

// Standard output or error closed when pelzo starts: no capture takes its place, so nothing the
// console writes lands in a capture.
TEST_F(HostileInputTest, NoCaptureTakesAClosedStandardDescriptor) {
  const auto whole = [](const fs::path& d, const ChildEnd&) {
    const std::string wav = read(d / "out.wav");
    expectWholeWav(wav);
    EXPECT_GT(wavSeconds(wav), 1.5);
    if (fs::exists(d / "v.mkv")) {
      EXPECT_TRUE(isMatroska(read(d / "v.mkv")));
    }
  };
  const std::vector<std::string> args = {"--headless", "--limit=4", "--wav=out.wav", "SONG.MOD"};
  std::vector<std::string> withVideo = args;
  withVideo.insert(withVideo.begin(), {"--video=v.mkv", "--video-size=320x240"});
  expectEveryCase(
      dir,
      {
          {"standard output closed (>&-)", nullptr, args, {.closedFds = {1}}, 0, "", whole},
          {"standard error closed (2>&-)", nullptr, args, {.closedFds = {2}}, 0, "", whole},
          {"both closed, with a video", nullptr, withVideo, {.closedFds = {1, 2}}, 0, "", whole},
      });
}

// A run killed outright (SIGKILL) leaves the file as it was and its temporary file; the next run
// to that name removes it, but not the temporary file of a run that is still going.
TEST_F(HostileInputTest, AKilledRunLeavesTheOldFileAndTheNextRunItsTemporary) {
  writeFile(path("v.mkv"), {'o', 'l', 'd'});
  const std::vector<std::string> longRun = {"--video=v.mkv", "--video-size=320x240", "--limit=3600",
                                            "SONG.MOD", "/L"};
  auto startWriting = [&] {
    const Child child = startPelzo(dir, longRun, {});
    const auto deadline = Clock::now() + kHangBound;
    while (temporariesOf(dir, "v.mkv", child.pid).empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(temporariesOf(dir, "v.mkv", child.pid).size(), 1u);
    return child;
  };
  const Child killed = startWriting();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(finish(killed).code, 128 + SIGKILL);
  EXPECT_EQ(read(path("v.mkv")), "old");
  EXPECT_EQ(temporariesOf(dir, "v.mkv", killed.pid).size(), 1u);

  const Child going = startWriting();
  const ChildEnd next = finish(
      startPelzo(dir, {"--video=v.mkv", "--video-size=320x240", "--limit=3", "SONG.MOD"}, {}));
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_TRUE(isMatroska(read(path("v.mkv"))));
  EXPECT_TRUE(temporariesOf(dir, "v.mkv", killed.pid).empty());
  EXPECT_EQ(temporariesOf(dir, "v.mkv", going.pid).size(), 1u);
  kill(going.pid, SIGKILL);
  finish(going);
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own memory does not fit such limits
constexpr rlim_t kMiB = rlim_t{1} << 20;
constexpr rlim_t kLimitStep = 256u << 10;

ChildEnd runWithin(const fs::path& dir, const std::vector<std::string>& args, rlim_t limit) {
  ChildSetup setup;
  setup.memory_bytes = limit;
  return finish(startPelzo(dir, args, setup));
}

// The smallest address space (ulimit -v), to a step, under which a run gets through. How much
// the shared libraries take varies, so limits are found rather than given.
rlim_t smallestAddressSpace(const fs::path& dir, const std::vector<std::string>& args) {
  rlim_t low = 16 * kMiB, high = 4096 * kMiB;
  while (high - low > kLimitStep) {
    const rlim_t mid = (low + high) / 2;
    (runWithin(dir, args, mid).code == 0 ? high : low) = mid;
  }
  return high;
}

// Out of memory (ulimit -v): one line and exit 1, whatever the run was doing when memory ran
// out: from the smallest limit under which the run gets through, a little less each time until
// it does not.
TEST_F(HostileInputTest, RunningOutOfMemoryEndsWithOneLine) {
  const std::vector<std::string> args = {"--headless", "SONG.MOD"};
  const rlim_t high = smallestAddressSpace(dir, args);
  ChildEnd end;
  for (rlim_t limit = high; limit > high - 8 * kMiB; limit -= kLimitStep) {
    end = runWithin(dir, args, limit);
    if (end.code != 0) break;
  }
  EXPECT_EQ(end.code, 1) << end.err;
  EXPECT_EQ(end.err, "pelzo: not enough memory\n");
}

// 8 MiB of taps ("2:1", each a press and a release) play in an address space four times the
// file's size above what the same run takes without them.
TEST_F(HostileInputTest, AKeyFileTakesAFewTimesItsSizeInMemory) {
  std::string taps;
  while (taps.size() < 8 * kMiB) taps += "2:1\n";
  writeText(dir / "taps.txt", taps);
  const std::vector<std::string> plain = {"--headless", "--limit=3", "--wav=out.wav", "SONG.MOD"};
  std::vector<std::string> keyed = plain;
  keyed.insert(keyed.begin() + 1, "--keys=@taps.txt");
  const ChildEnd end = runWithin(dir, keyed, smallestAddressSpace(dir, plain) + 4 * taps.size());
  EXPECT_EQ(end.code, 0) << end.err;
  const std::string wav = read(dir / "out.wav");
  expectWholeWav(wav);
  EXPECT_GT(wavSeconds(wav), 0.5);
}

// A key file of 4 MB of taps plays in 60 MiB above what the same run takes without it; with
// less, the run either plays or, when memory runs out, ends with one line and exit 1, never an
// abort, its capture whole or not begun and no temporary file left.
TEST_F(HostileInputTest, AKeyFileThatDoesNotFitEndsWithOneLine) {
  std::string taps;
  while (taps.size() < 4'000'000) taps += "2:1\n";
  writeText(dir / "taps.txt", taps);
  const std::vector<std::string> plain = {"--headless", "--limit=3", "--wav=out.wav", "SONG.MOD"};
  std::vector<std::string> keyed = plain;
  keyed.insert(keyed.begin() + 1, "--keys=@taps.txt");
  const rlim_t base = smallestAddressSpace(dir, plain);
  bool ranOut = false;
  for (rlim_t above : {60 * kMiB, 8 * kMiB, 4 * kMiB, 0 * kMiB}) {
    SCOPED_TRACE(std::to_string(above / kMiB) + " MiB above");
    fs::remove(dir / "out.wav");
    const ChildEnd end = runWithin(dir, keyed, base + above);
    if (above == 60 * kMiB) {
      EXPECT_EQ(end.code, 0) << end.err;
    }
    ASSERT_TRUE(end.code == 0 || end.code == 1) << end.code << " " << end.err;
    if (end.code == 1) {
      ranOut = true;
      EXPECT_EQ(end.err, "pelzo: not enough memory\n");
    }
    if (fs::exists(dir / "out.wav")) expectWholeWav(read(dir / "out.wav"));
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().filename().string().rfind(".out.wav.", 0), 0u)
          << "left behind: " << entry.path();
  }
  EXPECT_TRUE(ranOut) << "memory ran out at the smallest limit";
}

// 16,000 songs on one command line, under a memory limit far below what a list that gave every
// song a copy of every word would take (that grows with the square of its length): each song's
// run ends with the player's word on its missing file, and none runs out of memory.
TEST_F(HostileInputTest, SixteenThousandSongsTakeMemoryInStepWithTheList) {
  constexpr size_t kSongs = 16'000;
  std::vector<std::string> args = {"--headless", "/L"};
  for (size_t i = 0; i < kSongs; ++i) args.push_back("missing-song-" + std::to_string(i) + ".mod");
  ChildSetup setup;
  setup.memory_bytes = rlim_t{2} << 30;
  const ChildEnd end = finish(startPelzo(dir, args, setup));
  EXPECT_EQ(end.code, 1) << "the player's failure code for a missing file";
  EXPECT_EQ(end.err.find("not enough memory"), std::string::npos);
  size_t notFound = 0;
  for (size_t at = end.out.find("file not found!"); at != std::string::npos;
       at = end.out.find("file not found!", at + 1))
    ++notFound;
  EXPECT_EQ(notFound, kSongs);
}
#endif

// A capture takes its name only at the end: until then, and when it is given up, the name holds
// what it held. A link keeps its place and its file gets the capture; a folder is no capture.
TEST_F(HostileInputTest, ACaptureTakesItsNameAtTheEnd) {
  writeFile(path("old.wav"), {'o', 'l', 'd'});
  fs::create_symlink("old.wav", dir / "link.wav");
  for (bool keep : {false, true}) {
    pc::host::CaptureFile file;
    ASSERT_TRUE(file.open(path("link.wav"))) << file.error();
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(read(path("old.wav")), "old");
    if (keep)
      EXPECT_TRUE(file.commit());
    else
      file.discard();
    EXPECT_EQ(read(path("old.wav")), keep ? "new" : "old");
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
        << "the song, the file and the link: no temporary file left";
  }
  pc::host::CaptureFile folder;
  EXPECT_FALSE(folder.open(dir.string()));
  EXPECT_EQ(folder.error(), "Is a directory");
}

// A capture renamed into place has the mode a file written there directly would have: a new
// one gets the umask's mode (not the temporary file's private one), a file that was there keeps
// its own.
TEST_F(HostileInputTest, ACaptureHasTheModeOfAFileWrittenInPlace) {
  auto octal = [](mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return std::string(text);
  };
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return octal(st.st_mode & 07777);
  };
  // The process's umask as it was, also when an assertion ends the test early.
  struct KeepUmask {
    mode_t mask = ::umask(0);
    ~KeepUmask() { ::umask(mask); }
  } keep;
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}}) {
    ::umask(mask);
    const std::string name = "new-" + std::to_string(mask) + ".wav";
    pc::host::CaptureFile file;
    ASSERT_TRUE(file.open(path(name))) << file.error();
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(modeOf(name), octal(0666 & ~mask)) << "umask " << octal(mask);
  }
  ::umask(022);
  writeFile(path("shared.wav"), {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(path("shared.wav").c_str(), 0664), 0);
  pc::host::CaptureFile file;
  ASSERT_TRUE(file.open(path("shared.wav"))) << file.error();
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(modeOf("shared.wav"), "0664") << "the old file's own mode";
}

// A run without a window in a terminal: what each signal does to it, step by step.
TEST_F(HostileInputTest, SignalsInATerminal) {
  struct Step {
    double after_s;  // from the step before
    int signal;
    char state;  // what the job is then: 'T' stopped with the terminal put back, 'R' raw again
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    int code;
    double leastSound_s;  // in the WAV, which is finished on every way out
  };
  // The sound starts two seconds into a run.
  const std::vector<Row> rows = {
      {"Ctrl+\\", {{1.0, SIGQUIT, 0}}, 131, 0},
      {"a hang-up", {{1.0, SIGHUP, 0}}, 129, 0},
      {"Ctrl+Z, then fg", {{2.5, SIGTSTP, 'T'}, {1.5, SIGCONT, 'R'}, {1.5, SIGTERM, 0}}, 143, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(path("out.wav"));
    TerminalJob job(dir, {"--no-window", "--wav=out.wav", "SONG.MOD", "/L"});
    ASSERT_GT(job.job(), 0);
    ASSERT_TRUE(job.waitFor([&] { return job.raw(); })) << "the run takes the terminal";
    for (const Step& step : row.steps) {
      job.sleep(step.after_s);
      kill(job.job(), step.signal);
      if (step.state == 'T') {
        EXPECT_TRUE(job.waitFor([&] { return job.state() == 'T'; })) << "stopped";
        EXPECT_FALSE(job.raw()) << "the terminal is put back while the run is stopped";
      } else if (step.state == 'R') {
        EXPECT_TRUE(job.waitFor([&] { return job.raw(); })) << "raw again";
        EXPECT_NE(job.state(), 'T');
      }
    }
    EXPECT_EQ(job.exitCode(), row.code);
    EXPECT_FALSE(job.raw()) << "the terminal is put back";
    const std::string wav = read(path("out.wav"));
    expectWholeWav(wav);
    EXPECT_GE(wavSeconds(wav), row.leastSound_s);
  }
}

// Every signal whose default ends the process still ends it, as by default, with the terminal
// put back: a shell that reads from it after the run gets its lines as before.
TEST_F(HostileInputTest, SignalsThatEndTheProcessPutTheTerminalBack) {
  for (const pc::host::RunSignal& s : pc::host::runSignals()) {
    using Way = pc::host::RunSignal::Way;
    if (s.way != Way::kEnd && s.way != Way::kFault) continue;
    SCOPED_TRACE(s.name);
    TerminalJob job(dir, {"--no-window", "SONG.MOD", "/L"});
    ASSERT_GT(job.job(), 0);
    ASSERT_TRUE(job.waitFor([&] { return job.raw(); })) << "the run takes the terminal";
    kill(job.job(), s.signal);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's handler of faults comes before ours: it reports, and ends the process
    // its own way.
    const bool sanitizerEnds = s.way == Way::kFault;
#else
    const bool sanitizerEnds = false;
#endif
    const int code = job.exitCode();
    if (sanitizerEnds) {
      EXPECT_NE(code, 0);
    } else {
      EXPECT_EQ(code, 128 + s.signal) << "ended by the signal";
    }
    EXPECT_FALSE(job.raw()) << "the terminal is put back";
  }
}

}  // namespace
