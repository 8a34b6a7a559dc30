// The runner around the program: several songs in one run, and stopping on a signal.
#include "platform/host/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/host/host_options.h"
#include "platform/host/song_list.h"
#include "platform/host/stop_signals.h"
#include "platform/machine.h"
#include "tests/support/mod_builder.h"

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

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("pelzo_runner_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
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
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path dir;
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
