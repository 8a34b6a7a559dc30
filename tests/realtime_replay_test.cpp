// One machine, two paces: a session played by hand in real time, recorded with --record-keys,
// and its record played back headless with --keys=@ give the same WAV and the same pictures,
// typed in a terminal and pressed in a window alike. These runs take real time (about seven
// seconds each).
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "tests/support/desktop.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

#if PELZO_HOST_SDL
#include <SDL.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;
using Clock = std::chrono::steady_clock;

// Two positions of a busy little tune, about eight seconds in all; the session ends it sooner.
ModSpec sessionTune() {
  ModSpec tune;
  tune.title = "session";
  tune.instruments.push_back({"square", squareWave(64, 16, 90), 0, 64, 0, 32, {}});
  tune.instruments.push_back({"hit", squareWave(2000, 7, 100), 0, 64, 0, 1, {}});
  tune.order = {0, 1};
  Pattern a, b;
  for (int r = 0; r < 64; r += 2) {
    a.at(r, 0) = Cell{static_cast<uint16_t>(r % 8 ? 428 : 320), 1, 0, 0};
    a.at(r, 1) = Cell{214, 2, 0, 0};
    b.at(r, 2) = Cell{285, 1, 0, 0};
    b.at(r, 3) = Cell{r % 4 ? uint16_t{0} : uint16_t{170}, 2, 0, 0};
  }
  tune.patterns = {a, b};
  return tune;
}

class RealTimeReplayTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(path("SESSION.MOD"), buildMod(sessionTune()));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    TempDirTest::TearDown();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The captures of a run, named with `tag`: its WAV and two pictures, one on the main page
  // with the analyzer open and one as the instrument page scrolls in.
  std::vector<std::string> captures(const std::string& tag) const {
    return {"--wav=" + path(tag + ".wav"), "--shot=5.8:" + path(tag + "-a.png"),
            "--shot=6.6:" + path(tag + "-b.png")};
  }
  int run(std::vector<std::string> args, int terminalFd = 0,
          const std::function<void(pc::Machine&)>& setUp = nullptr) {
    args.push_back(path("SESSION.MOD"));
    auto parsed = pc::host::parseHostOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    parsed.options->terminalFd = terminalFd;
    err.clear();
    return pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [&](std::string_view s) { err += s; }, setUp);
  }
  // Plays the record back headless and compares every capture with the real-time run's.
  void expectTheReplayIsTheSame() {
    const std::string record = read("session.txt");
    EXPECT_NE(record.find("ENTER+"), std::string::npos) << record;
    EXPECT_NE(record.find("DOWN+"), std::string::npos) << record;
    std::vector<std::string> args = captures("replay");
    args.insert(args.begin(), {"--headless", "--keys=@" + path("session.txt")});
    ASSERT_EQ(run(args), 0) << err;
    for (const char* file : {".wav", "-a.png", "-b.png"}) {
      const std::string live = read(std::string("live") + file);
      EXPECT_GT(live.size(), 1000u) << file;
      EXPECT_TRUE(live == read(std::string("replay") + file)) << file << " differs";
    }
  }
  std::string err;
};

// Sends each piece at its host time after the start, from a thread of its own.
template <typename Send>
std::thread typist(std::vector<std::pair<double, std::string>> keys, Send send) {
  return std::thread([keys = std::move(keys), send] {
    const auto start = Clock::now();
    for (const auto& [at_s, what] : keys) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(at_s));
      send(what);
    }
  });
}

TEST_F(RealTimeReplayTest, ASessionTypedInATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Mute and unmute channel 1, the analyzer, the instrument page, then Escape; the end screen
  // moves on by itself.
  std::thread keys = typist({{4.6, "1"}, {5.0, "\r"}, {5.3, "1"}, {6.0, "\x1b[B"}, {6.9, "\x1b"}},
                            [master](const std::string& s) {
                              ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
                            });
  std::vector<std::string> args = captures("live");
  args.insert(args.begin(), {"--no-window", "--record-keys=" + path("session.txt")});
  const int code = run(args, slave);
  keys.join();
  close(slave);
  close(master);
  ASSERT_EQ(code, 0) << err;
  expectTheReplayIsTheSame();
}

#if PELZO_HOST_SDL
// A display server of the test's own, for as long as the test runs, on which this process's
// runs open their windows.
class Xvfb {
 public:
  Xvfb() {
    if (server_.running()) setenv("DISPLAY", server_.display().c_str(), 1);
  }
  ~Xvfb() { unsetenv("DISPLAY"); }
  bool running() const { return server_.running(); }
  const XServer& server() const { return server_; }

 private:
  XServer server_;
};

TEST_F(RealTimeReplayTest, ASessionPlayedInAWindow) {
  Xvfb server;
  if (!server.running()) GTEST_SKIP() << "no Xvfb here";
  std::thread keys;
  // The window is open once the program starts: the keys go to it as the desktop sends them.
  auto setUp = [&](pc::Machine&) {
    // Closing the window at the end is a safety net only: the run is over by then.
    keys = typist({{4.6, "1"},
                   {5.0, "RETURN"},
                   {5.3, "1"},
                   {6.0, "DOWN"},
                   {6.9, "ESCAPE"},
                   {7.6, "SPACE"},
                   {9.5, "QUIT"}},
                  [](const std::string& name) {
                    if (name == "QUIT") {
                      SDL_Event quit{};
                      quit.type = SDL_QUIT;
                      SDL_PushEvent(&quit);
                      return;
                    }
                    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
                      SDL_Event e{};
                      e.type = type;
                      e.key.keysym.scancode = SDL_GetScancodeFromName(name.c_str());
                      SDL_PushEvent(&e);
                    }
                  });
  };
  std::vector<std::string> args = captures("live");
  args.insert(args.begin(), {"--record-keys=" + path("session.txt")});
  const int code = run(args, 0, setUp);
  if (keys.joinable()) keys.join();
  ASSERT_EQ(code, 0) << err;
  ASSERT_EQ(err.find("no window"), std::string::npos) << err;
  expectTheReplayIsTheSame();
}

// Another program destroys the window: the run ends as when the person closes it.
TEST_F(RealTimeReplayTest, AWindowDestroyedFromOutsideEndsTheRunAsClosingItDoes) {
  Xvfb server;
  if (!server.running()) GTEST_SKIP() << "no Xvfb here";
  std::thread killer;
  size_t destroyed = 0;
  auto setUp = [&](pc::Machine&) {
    killer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      for (unsigned long window : server.server().windowsNamed("PELZO")) {
        server.server().destroyWindow(window);
        ++destroyed;
      }
    });
  };
  const int code = run({"/L"}, 0, setUp);  // the song loops: only the window can end it
  if (killer.joinable()) killer.join();
  EXPECT_EQ(destroyed, 1u);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
}
#endif

}  // namespace
