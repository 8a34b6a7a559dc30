// Whole runs of pelzo in the surroundings of a desktop that misbehave: a window manager while
// another program destroys the window, the X server going away, the sound server stopped. Each
// builds its servers of its own (Xvfb, openbox, PulseAudio; a machine without them skips) and
// says how the run must end: as the person would have ended it, with the captures finished and
// no file left behind, and never a hang.
#include "tests/support/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/mod_builder.h"
#include "tests/support/pelzo_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;
using Clock = std::chrono::steady_clock;

class DesktopTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile((dir / "SONG.MOD").string(), buildMod(busyTune()));
  }
  // No file of a capture is left under its temporary name.
  void expectNothingLeftBehind() {
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().filename().string().rfind(".out.wav.", 0), 0u)
          << "left behind: " << entry.path();
  }
  // Waits until the run's window is on the screen; a run that shows none is ended, and says
  // why.
  bool windowShown(const XServer& x, const Child& child) {
    const auto deadline = Clock::now() + kHangBound;
    while (x.windowsNamed("PELZO").empty()) {
      if (Clock::now() > deadline) {
        kill(child.pid, SIGKILL);
        ADD_FAILURE() << "no window on " << x.display() << ": " << finish(child).err;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

// Another program destroys the window while a window manager runs: the run ends as when the
// person closes it, every time, wherever the run is when it happens.
TEST_F(DesktopTest, AWindowDestroyedUnderAWindowManagerEndsTheRunEveryTime) {
  XServer x(/*windowManager=*/true);
  if (!x.running()) GTEST_SKIP() << "no Xvfb and openbox here";
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    fs::remove(dir / "out.wav");
    Child child = startPelzo(dir, {"--wav=out.wav", "SONG.MOD", "/L"},
                             {.env = {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"}});
    ASSERT_TRUE(windowShown(x, child));
    std::this_thread::sleep_for(std::chrono::milliseconds(150 * attempt));
    for (unsigned long window : x.windowsNamed("PELZO")) x.destroyWindow(window);
    const ChildEnd end = finish(child);
    EXPECT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(end.err.find("X Error"), std::string::npos) << end.err;
    expectWholeWav(read(dir / "out.wav"));
    expectNothingLeftBehind();
  }
}

// The X server goes away while the window shows: the run ends as when the person closes the
// window, with one line of PELZO's own (none of Xlib's) and a code of its own.
TEST_F(DesktopTest, TheXServerGoingAwayEndsTheRunWithItsOwnCode) {
  for (int wait_ms : {0, 700}) {
    SCOPED_TRACE("after " + std::to_string(wait_ms) + " ms");
    XServer x;
    if (!x.running()) GTEST_SKIP() << "no Xvfb here";
    fs::remove(dir / "out.wav");
    Child child = startPelzo(dir, {"--wav=out.wav", "SONG.MOD", "/L"},
                             {.env = {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"}});
    ASSERT_TRUE(windowShown(x, child));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    x.kill();
    const ChildEnd end = finish(child);
    EXPECT_EQ(end.code, 5) << end.err;
    const std::string line = "pelzo: the connection to the X display was lost; the run ends\n";
    EXPECT_NE(end.err.find(line), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find(line), end.err.rfind(line)) << "one line";
    EXPECT_EQ(end.err.find("X connection"), std::string::npos) << end.err;
    EXPECT_EQ(end.err.find("XIO"), std::string::npos) << end.err;
    expectWholeWav(read(dir / "out.wav"));
    expectNothingLeftBehind();
  }
}

// The sound server stops (SIGSTOP) while a song plays: the run ends as usual, and the process
// with it, instead of waiting for the server forever as it lets the sound device go.
TEST_F(DesktopTest, ARunEndsAsUsualWhileTheSoundServerIsStopped) {
  SoundServer sound(dir / "pulse");
  if (!sound.running()) GTEST_SKIP() << "no PulseAudio here";
  Child child = startPelzo(dir, {"--no-window", "--limit=5", "--wav=out.wav", "SONG.MOD"},
                           {.env = sound.environment()});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  sound.freeze();
  // The banner comes again as the program ends; the process must follow it.
  std::optional<Clock::time_point> programEnded;
  const ChildEnd end = finish(child, [&](const std::string& out) {
    if (!programEnded && out.find("PELZO Version") != out.rfind("PELZO Version"))
      programEnded = Clock::now();
  });
  const auto ended = Clock::now();
  sound.thaw();
  EXPECT_EQ(end.code, 0) << end.err;
  ASSERT_TRUE(programEnded) << end.out;
  EXPECT_LT(ended - *programEnded, std::chrono::seconds(3)) << "the process followed the program";
  expectWholeWav(read(dir / "out.wav"));
}

}  // namespace
