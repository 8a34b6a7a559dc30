// The captures of a run: every kind in the table reaches every rule and every text that names
// the captures; a capture file's temporary name, the ones a killed run left, and a file whose
// owner and links a rename would change; a folder removed under a run; the video's progress.
#include "host/player/captures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/machine/capture_file.h"
#include "host/player/capture_kinds.h"
#include "host/player/host_options.h"
#include "host/player/man_page.h"
#include "host/player/run_exit_codes.h"
#include "host/player/runner.h"
#include "host/player/song_list.h"
#include "host/player/video_progress.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;
using pc::host::CaptureFile;
using pc::host::CaptureKind;
using pc::host::Captures;
using pc::host::HostOptions;

std::string read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string roffName(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

class CapturesTest : public TempDirTest {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }
  Captures::Report report() {
    said.clear();
    return [this](std::string_view s) { said += s; };
  }
  // The options with every capture file named `name` in the test's folder.
  HostOptions named(HostOptions options, const std::string& name) const {
    for (const CaptureKind& kind : pc::host::captureKinds())
      kind.rename(options, [&](const std::string&) { return path(name); });
    return options;
  }
  std::string said;
};

HostOptions parsed(const std::vector<std::string>& args) {
  auto result = pc::host::parseHostOptions(args);
  EXPECT_TRUE(result.options) << result.error;
  return result.options.value_or(HostOptions{});
}

// Each row of the table is all it takes: the parser takes its option, a list numbers its file,
// the check before a run refuses it on a file the run reads, on another capture's file and, when
// it does not stream, on a pipe; the console leaves standard output for it when it streams; and
// --help, the manual page, the README's table and exit code 2 name it.
TEST_F(CapturesTest, EveryKindOfCaptureReachesEveryRule) {
  const std::string help = pc::host::helpText(), man = pc::host::manPage();
  const std::string readme = read(fs::path(PELZO_SOURCE_DIR) / "README.md");
  std::string exit2;
  for (const auto& doc : pc::host::exitCodeDocs())
    if (doc.code == pc::host::kExitHostFailure) exit2 = doc.meaning;
  std::set<CaptureKind::Id> ids;
  for (const CaptureKind& kind : pc::host::captureKinds()) {
    SCOPED_TRACE(kind.option);
    EXPECT_TRUE(ids.insert(kind.id).second) << "one row a kind";
    EXPECT_EQ(&pc::host::captureKind(kind.id), &kind);
    const HostOptions options = parsed({std::string(kind.option) + "=" + kind.example});
    const std::vector<std::string> files = kind.files(options);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(std::string(kind.example).find(files[0]), std::string::npos);
    EXPECT_EQ(kind.files(pc::host::optionsForSong(options, 2)),
              std::vector<std::string>{pc::host::numberedFile(files[0], 2)});

    EXPECT_NE(help.find(std::string("\n  ") + kind.synopsis), std::string::npos);
    EXPECT_NE(man.find(".B " + roffName(kind.synopsis) + "\n"), std::string::npos);
    EXPECT_NE(readme.find(std::string("| `") + kind.synopsis + "` | " + kind.what + " |"),
              std::string::npos);
    EXPECT_NE(exit2.find(kind.option), std::string::npos) << exit2;

    const std::string extension = files[0].substr(files[0].find_last_of('.'));
    write(path("read" + extension), "x");
    EXPECT_FALSE(Captures::apart({named(options, "read" + extension)}, {path("read" + extension)},
                                 report()));
    EXPECT_NE(said.find(std::string("pelzo: ") + kind.option + "="), std::string::npos) << said;
    EXPECT_NE(said.find("which the run reads"), std::string::npos) << said;
    for (const CaptureKind& other : pc::host::captureKinds()) {
      if (&other == &kind) continue;
      const HostOptions both = named(parsed({std::string(kind.option) + "=" + kind.example,
                                             std::string(other.option) + "=" + other.example}),
                                     "same" + extension);
      EXPECT_FALSE(Captures::apart({both}, {}, report())) << other.option;
      EXPECT_NE(said.find("names the file of another capture"), std::string::npos) << said;
    }

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipeFds[1]), dir / ("pipe" + extension));
    const HostOptions toPipe = named(options, "pipe" + extension);
    EXPECT_EQ(Captures::writesTo(toPipe, pipeFds[1]), kind.streams);
    EXPECT_EQ(Captures::apart({toPipe}, {}, report()), kind.streams) << said;
    fs::remove(dir / ("pipe" + extension));
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
}

// A process that has ended, whose number nobody has yet.
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A capture's temporary name holds its name, its process and its extension; opening a capture
// removes the temporary files of its name that a killed run left (its process gone, its lock
// free), and nothing else.
TEST_F(CapturesTest, ACaptureRemovesWhatAKilledRunToItsNameLeft) {
  const std::string ended = std::to_string(endedProcess()), mine = std::to_string(getpid());
  struct Entry {
    std::string name;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {".out.wav." + ended + ".aB3xYz.wav", false},   // a killed run's
      {".out.wav." + mine + ".aB3xYz.wav", true},     // a live run's
      {".out.wav." + ended + ".locked.wav", true},    // held by a run in another process space
      {".other.wav." + ended + ".aB3xYz.wav", true},  // another name's
      {".out.wav." + ended + ".aB3xYz", true},        // no capture's: not its extension
      {".out.wav." + ended + ".aB3.wav", true},       // no capture's: not six characters
      {".out.wav.swp", true},
  };
  for (const Entry& e : entries) write(dir / e.name, "left");
  const int held = open(path(".out.wav." + ended + ".locked.wav").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  CaptureFile file;
  ASSERT_TRUE(file.open(path("out.wav"))) << file.error();
  const std::string temporary = fs::path(file.writePath()).filename().string();
  EXPECT_EQ(temporary.rfind(".out.wav." + mine + ".", 0), 0u) << temporary;
  EXPECT_EQ(temporary.size(), std::string(".out.wav." + mine + ".aB3xYz.wav").size());
  EXPECT_TRUE(file.write("new", 3));
  EXPECT_TRUE(file.commit());
  close(held);
  EXPECT_EQ(read(path("out.wav")), "new");
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir / e.name), e.stays) << e.name;
}

// A rename would give a file another owner, or part it from its other links: such a file is
// copied into at the end instead, and until then holds what it held.
TEST_F(CapturesTest, AFileKeepsItsOwnerAndItsLinks) {
  struct Case {
    const char* what;
    bool link;
    uid_t owner;  // another user's file, made only where the test may give files away
  };
  const uid_t nobody = 65534;
  for (const Case& c : {Case{"a file with a second link", true, geteuid()},
                        Case{"another user's file", false, nobody}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "f");
    fs::create_directory(dir / "f");
    const std::string file = path("f/song.wav"), link = path("f/link.wav");
    write(file, "old");
    if (c.link) fs::create_hard_link(file, link);
    if (c.owner != geteuid() && chown(file.c_str(), c.owner, c.owner) != 0) {
      std::cout << "skipped: only root gives a file to another user\n";
      continue;
    }
    for (bool keep : {false, true}) {
      CaptureFile capture;
      ASSERT_TRUE(capture.open(file)) << capture.error();
      ASSERT_TRUE(capture.write("new", 3));
      EXPECT_EQ(read(file), "old");
      if (keep)
        EXPECT_TRUE(capture.commit()) << capture.error();
      else
        capture.discard();
      EXPECT_EQ(read(file), keep ? "new" : "old");
      struct stat st;
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_nlink, c.link ? 2u : 1u);
      if (c.link) {
        EXPECT_EQ(read(link), read(file));
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "f"), fs::directory_iterator()),
                c.link ? 2 : 1)
          << "no temporary file left";
    }
  }
}

// Fifteen seconds of a little tune.
ModSpec shortTune() {
  ModSpec tune;
  tune.title = "captures";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.order = {0, 0, 0, 0, 0, 0, 0, 0};
  Pattern p;
  for (int r = 0; r < 64; r += 4)
    p.at(r, 0) = Cell{static_cast<uint16_t>(r % 8 ? 428 : 320), 1, 0, 0};
  tune.patterns = {p};
  return tune;
}

// The folder of a capture removed while the run goes on: the capture cannot take its name, and
// the run says so and ends with code 2, whatever the kind.
TEST_F(CapturesTest, AFolderRemovedUnderARunIsSaid) {
  writeFile(path("TUNE.MOD"), buildMod(shortTune()));
  for (const CaptureKind& kind : pc::host::captureKinds()) {
    SCOPED_TRACE(kind.option);
    fs::create_directory(dir / "gone");
    HostOptions options = parsed({"--headless", "--limit=14", "--keys=1:1",
                                  std::string(kind.option) + "=" + kind.example, path("TUNE.MOD")});
    options.videoSize = {320, 240};
    std::string file;
    kind.rename(options, [&](const std::string& name) { return file = path("gone/" + name); });
    said.clear();
    const int code = pc::host::runPelzo(
        options, [](std::string_view) {}, report(),
        [&](pc::Machine& m) {
          m.clock.scheduleAt(2'000'000'000, [&] { fs::remove_all(dir / "gone"); });
        });
    EXPECT_EQ(code, 2) << said;
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_EQ(said.find("wrote"), std::string::npos) << said;
  }
}

// The progress line counts against the song's length, or against the limit once the song loops:
// /L, or a song that plays on a second past its length (a jump back).
TEST(VideoProgressTest, TheCountIsAgainstTheSongOrTheLimitOnceItLoops) {
  using Song = pc::host::VideoProgress::Song;
  constexpr uint64_t kMs = 1'000'000, kVideoStart = 2000 * kMs, kLimit = 60'000 * kMs;
  struct Frame {
    uint64_t rendered_ms;
    Song song;
  };
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::string count;
  };
  const Song loading{0, false, false}, playing{8, true, false}, ended{8, false, false};
  const std::vector<Case> cases = {
      {"before the module is loaded", {{500, loading}}, "0:00"},
      {"a song that ends", {{1000, playing}, {9000, playing}}, "0:09 of 0:08 (100%)"},
      {"its end screen", {{1000, playing}, {12000, ended}}, "0:12 of 0:08 (100%)"},
      {"a song that jumps back", {{1000, playing}, {10500, playing}}, "0:10 of 0:58 (18%)"},
      {"and then ends by the limit",
       {{1000, playing}, {10500, playing}, {58000, ended}},
       "0:58 of 0:58 (100%)"},
      {"/L", {{500, {8, true, true}}}, "0:00 of 0:58 (0%)"},
  };
  for (const Case& c : cases) {
    pc::host::VideoProgress progress("v.mkv", false, kLimit, nullptr);
    Song now;
    progress.follow([&] { return now; });
    for (const Frame& f : c.frames) {
      now = f.song;
      progress.frame(f.rendered_ms * kMs, f.rendered_ms * kMs + kVideoStart, 0);
    }
    const uint64_t last = c.frames.back().rendered_ms * kMs;
    EXPECT_EQ(progress.count(last, last + kVideoStart), c.count) << c.what;
  }
}

}  // namespace
