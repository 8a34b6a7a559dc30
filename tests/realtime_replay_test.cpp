// One machine, two paces: a session played by hand in real time, recorded with --record-keys,
// and its record played back headless with --keys=@ give the same WAV and the same pictures,
// typed in a terminal and pressed in a window alike. These runs take real time (about seven
// seconds each).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

#if PELZO_HOST_SDL
#include <SDL.h>
#include <X11/Xlib.h>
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
          const std::function<void(pc::Machine&)>& setUp = nullptr,
          const std::vector<std::string>& songs = {"SESSION.MOD"}) {
    for (const std::string& song : songs) args.push_back(path(song));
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
    EXPECT_EQ(err, "") << "the replay finds no difference from the session";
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

// A list played by hand goes on, back and off with the list keys: Ctrl+N in the first song,
// Ctrl+P in the second, which plays the first again, and Ctrl+Q there. The second song's record
// ends with its Ctrl+P, and played back alone it ends there too, with the session's sound.
TEST_F(RealTimeReplayTest, AListSessionGoesBackAndItsRecordEndsWhereTheSongDid) {
  fs::copy_file(path("SESSION.MOD"), path("SECOND.MOD"));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::thread keys =
      typist({{3.5, "\x0e"}, {7.0, "\x10"}, {10.5, "\x11"}}, [master](const std::string& s) {
        ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
      });
  const int code =
      run({"--no-window", "--record-keys=" + path("list.txt"), "--wav=" + path("list.wav")}, slave,
          nullptr, {"SESSION.MOD", "SECOND.MOD"});
  keys.join();
  close(slave);
  close(master);
  ASSERT_EQ(code, 0) << err;
  const std::string record = read("list-2.txt");
  EXPECT_NE(record.find(":CTRL+P\n# end: "), std::string::npos) << "its last item: " << record;
  // A replay that starts its song again and again is stopped by a signal.
  int songsStarted = 0;
  auto bound = [&](pc::Machine&) {
    if (++songsStarted > 2) raise(SIGTERM);
  };
  ASSERT_EQ(run({"--headless", "--keys=@" + path("list-2.txt"), "--wav=" + path("replay.wav")}, 0,
                bound, {"SECOND.MOD"}),
            0)
      << err;
  EXPECT_EQ(err, "") << "the replay finds no difference from the session";
  const std::string live = read("list-2.wav");
  EXPECT_GT(live.size(), 44u + 16000u);
  EXPECT_TRUE(live == read("replay.wav")) << "the replay differs from the session's song";
}

#if PELZO_HOST_SDL
// A display server of the test's own, for as long as the test runs.
class Xvfb {
 public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    display_ = ":" + std::to_string(200 + getpid() % 500);
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    pid_ = fork();
    if (pid_ == 0) {
      // Not on the test's own output: a server left behind would keep the test's reader waiting.
      const int none = open("/dev/null", O_WRONLY);
      dup2(none, 1);
      dup2(none, 2);
      execl("/usr/bin/Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(socket)) setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    unsetenv("DISPLAY");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return std::getenv("DISPLAY") != nullptr; }

 private:
  std::string display_;
  pid_t pid_ = -1;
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

// The top-level windows on the display whose name begins with `prefix`.
std::vector<Window> windowsNamed(Display* display, const std::string& prefix) {
  std::vector<Window> found;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::string(name).rfind(prefix, 0) == 0) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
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
      Display* display = XOpenDisplay(nullptr);
      if (!display) return;
      for (Window w : windowsNamed(display, "PELZO")) {
        XDestroyWindow(display, w);
        ++destroyed;
      }
      XCloseDisplay(display);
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
