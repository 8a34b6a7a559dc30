// One machine, two paces: a session played by hand in real time, recorded with --record-keys,
// and its record played back headless with --keys=@ give the same WAV and the same pictures,
// typed in a terminal and pressed in a window alike. These runs take real time (about seven
// seconds each); the keys come at times of the machine's own clock, so a busy host that holds
// the machine back holds the keys back with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "platform/machine.h"
#include "tests/support/desktop.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_dir.h"

#if PELZO_HOST_SDL
#include <SDL.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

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

// Sends each piece once the machine's own clock has reached its time, from a thread of its own,
// as a person who watches the screen would: a machine that starts late or falls behind on a
// busy host gets each key at its mark or after it, never before, so the keys keep their order
// against the --shot times. It sees the clock from in front of the machine's pacer and adds no
// event of its own: the machine runs as it does in the replay.
class Typist : public pc::Pacer {
 public:
  // A key at a time of the machine of the song-th song the run plays (the first, unless said).
  struct Key {
    double at_s;
    std::string what;
    int song = 1;
  };
  using Keys = std::vector<Key>;
  using Send = std::function<void(const std::string&)>;
  Typist(Keys keys, Send send) : keys_(std::move(keys)), send_(std::move(send)) {}
  ~Typist() { finish(); }

  // Stands in front of the machine's pacer and starts typing. In a list every song has a machine
  // of its own, whose clock starts again: the keys still to come wait for its times.
  void watch(pc::Machine& machine) {
    inner_ = &machine.cpu.pacer();
    machine.cpu.setPacer(this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      machine_ns_ = 0;
      ++songs_;
    }
    reachedCv_.notify_one();
    if (!thread_.joinable()) thread_ = std::thread([this] { type(); });
  }
  // The run is over: the keys not typed yet are not.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    reachedCv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void busCycle(pc::Clock& clock) override {
    inner_->busCycle(clock);
    reached(clock.now_ns());
  }
  bool idle(pc::Clock& clock, uint64_t until_ns) override {
    const bool woke = inner_->idle(clock, until_ns);
    reached(clock.now_ns());
    return woke;
  }

 private:
  void reached(uint64_t now_ns) {
    if (now_ns < nextKey_ns_.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      machine_ns_ = now_ns;
    }
    reachedCv_.notify_one();
  }
  void type() {
    for (const auto& [at_s, what, song] : keys_) {
      const auto at_ns = static_cast<uint64_t>(at_s * 1e9);
      nextKey_ns_.store(at_ns, std::memory_order_relaxed);
      std::unique_lock<std::mutex> lock(mutex_);
      reachedCv_.wait(lock, [&] { return over_ || (songs_ >= song && machine_ns_ >= at_ns); });
      if (over_) return;
      lock.unlock();
      send_(what);
    }
  }

  Keys keys_;
  Send send_;
  pc::Pacer* inner_ = nullptr;
  std::thread thread_;
  std::atomic<uint64_t> nextKey_ns_{pc::Pacer::kForever};
  std::mutex mutex_;
  std::condition_variable reachedCv_;
  uint64_t machine_ns_ = 0;
  int songs_ = 0;
  bool over_ = false;
};

TEST_F(RealTimeReplayTest, ASessionTypedInATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Mute and unmute channel 1, the analyzer, the instrument page, then Escape; the end screen
  // moves on by itself.
  Typist keys({{4.6, "1"}, {5.0, "\r"}, {5.3, "1"}, {6.0, "\x1b[B"}, {6.9, "\x1b"}},
              [master](const std::string& s) {
                ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
              });
  std::vector<std::string> args = captures("live");
  args.insert(args.begin(), {"--no-window", "--record-keys=" + path("session.txt")});
  const int code = run(args, slave, [&](pc::Machine& m) { keys.watch(m); });
  keys.finish();
  close(slave);
  close(master);
  ASSERT_EQ(code, 0) << err;
  expectTheReplayIsTheSame();
}

// A list played by hand goes on, back and off with the list keys: Ctrl+P in the first song
// starts it again (the first has none before it), Ctrl+N there goes on to the second, Ctrl+P in
// the second plays the first again, and Ctrl+Q there ends the list. Every turn keeps its own
// captures, and the second song's record ends with its Ctrl+P: played back alone it ends there
// too, with the session's sound.
TEST_F(RealTimeReplayTest, AListSessionGoesBackAndItsRecordEndsWhereTheSongDid) {
  fs::copy_file(path("SESSION.MOD"), path("SECOND.MOD"));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Each key at a time of its turn's own machine.
  Typist keys({{3.0, "\x10", 1}, {3.5, "\x0e", 2}, {7.0, "\x10", 3}, {5.0, "\x11", 4}},
              [master](const std::string& s) {
                ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
              });
  const int code =
      run({"--no-window", "--record-keys=" + path("list.txt"), "--wav=" + path("list.wav")}, slave,
          [&](pc::Machine& m) { keys.watch(m); }, {"SESSION.MOD", "SECOND.MOD"});
  keys.finish();
  close(slave);
  close(master);
  ASSERT_EQ(code, 0) << err;
  for (const char* turn : {"list-1", "list-2", "list-3", "list-4"})
    EXPECT_GT(read(std::string(turn) + ".wav").size(), 44u + 1000u) << turn;
  EXPECT_NE(read("list-1.txt").find(":CTRL+P\n# end: "), std::string::npos);
  const std::string record = read("list-3.txt");
  EXPECT_NE(record.find("# module: SECOND.MOD"), std::string::npos) << record;
  EXPECT_NE(record.find(":CTRL+P\n# end: "), std::string::npos) << "its last item: " << record;
  // A replay that starts its song again and again is stopped by a signal.
  int songsStarted = 0;
  auto bound = [&](pc::Machine&) {
    if (++songsStarted > 2) raise(SIGTERM);
  };
  ASSERT_EQ(run({"--headless", "--keys=@" + path("list-3.txt"), "--wav=" + path("replay.wav")}, 0,
                bound, {"SECOND.MOD"}),
            0)
      << err;
  EXPECT_EQ(err, "") << "the replay finds no difference from the session";
  const std::string live = read("list-3.wav");
  EXPECT_GT(live.size(), 44u + 16000u);
  EXPECT_TRUE(live == read("replay.wav")) << "the replay differs from the session's song";
}

// Stands in front of each song's pacer and notes, on the host's clock and on the machine's, when
// its card plays: the first and the last moment of each song's sound, and where its run ends.
class SoundWatch : public pc::Pacer {
 public:
  struct Moment {
    uint64_t machine_ns = 0;
    double host_s = -1;
  };
  struct Song {
    Moment start, firstSound, lastSound, end;
  };
  void watch(pc::Machine& machine) {
    machine_ = &machine;
    inner_ = &machine.cpu.pacer();
    machine.cpu.setPacer(this);
    songs.emplace_back();
    songs.back().start = now(machine.clock.now_ns());
  }
  void busCycle(pc::Clock& clock) override {
    inner_->busCycle(clock);
    note(clock.now_ns());
  }
  bool idle(pc::Clock& clock, uint64_t until_ns) override {
    const bool woke = inner_->idle(clock, until_ns);
    note(clock.now_ns());
    return woke;
  }
  std::vector<Song> songs;

 private:
  static Moment now(uint64_t machine_ns) {
    return {
        machine_ns,
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
  }
  void note(uint64_t machine_ns) {
    Song& song = songs.back();
    song.end = now(machine_ns);
    if (!machine_->soundBlaster.playing()) return;
    if (song.firstSound.host_s < 0) song.firstSound = song.end;
    song.lastSound = song.end;
  }
  pc::Machine* machine_ = nullptr;
  pc::Pacer* inner_ = nullptr;
};

// A tune of two seconds: the session's first pattern, broken off after its sixteenth row.
ModSpec shortTune() {
  ModSpec tune = sessionTune();
  tune.order = {0};
  tune.patterns[0].at(15, 3) = Cell{0, 0, 0xD, 0};
  return tune;
}

// In a list the quiet between two songs (the first one's end screen, the second one's console
// report and playback screen) passes at full speed: the machine runs ahead of the host's clock
// from the first song's last sound to the second song's first, while the first song's report
// and both songs' sound keep to it; the first song's playback screen is built at once too. The
// machine's own times are those of any run, so the second song's record, with a key typed in it,
// replays exactly.
TEST_F(RealTimeReplayTest, AListPassesTheQuietBetweenItsSongsAtOnce) {
  writeFile(path("FIRST.MOD"), buildMod(shortTune()));
  writeFile(path("SECOND.MOD"), buildMod(shortTune()));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Typist keys({{3.0, "1", 2}}, [master](const std::string& s) {
    ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
  });
  SoundWatch sound;
  const int code =
      run({"--no-window", "--record-keys=" + path("list.txt"), "--wav=" + path("list.wav")}, slave,
          [&](pc::Machine& m) {
            keys.watch(m);
            sound.watch(m);
          },
          {"FIRST.MOD", "SECOND.MOD"});
  keys.finish();
  close(slave);
  close(master);
  ASSERT_EQ(code, 0) << err;
  ASSERT_EQ(sound.songs.size(), 2u);
  const SoundWatch::Song& first = sound.songs[0];
  const SoundWatch::Song& second = sound.songs[1];
  ASSERT_GE(first.lastSound.host_s, 0);
  ASSERT_GE(second.firstSound.host_s, 0);
  // Real time keeps at least the machine's time while it is paced (a little less when the
  // sound device's clock runs faster).
  auto seconds = [](uint64_t ns) { return static_cast<double>(ns) / 1e9; };
  auto paced = [&](const SoundWatch::Moment& from, const SoundWatch::Moment& to) {
    return to.host_s - from.host_s >= 0.9 * seconds(to.machine_ns - from.machine_ns);
  };
  // The first song's report keeps its two seconds; the playback screen's build after it passes
  // at once.
  EXPECT_GE(first.firstSound.host_s - first.start.host_s, 0.9 * 2.0);
  EXPECT_LT(first.firstSound.host_s - first.start.host_s,
            seconds(first.firstSound.machine_ns) - 0.3);
  EXPECT_TRUE(paced(first.firstSound, first.lastSound));
  EXPECT_TRUE(paced(second.firstSound, second.lastSound));
  const double quietMachine_s = seconds(first.end.machine_ns - first.lastSound.machine_ns +
                                        second.firstSound.machine_ns - second.start.machine_ns);
  const double quietHost_s = second.firstSound.host_s - first.lastSound.host_s;
  EXPECT_GT(quietMachine_s, 2.0) << "the end screen and the report";
  EXPECT_LT(quietHost_s, quietMachine_s / 2) << "the machine ran ahead of the host meanwhile";
  const std::string record = read("list-2.txt");
  EXPECT_NE(record.find(":1+"), std::string::npos) << record;
  ASSERT_EQ(run({"--headless", "--keys=@" + path("list-2.txt"), "--wav=" + path("replay.wav")}, 0,
                nullptr, {"SECOND.MOD"}),
            0)
      << err;
  EXPECT_EQ(err, "") << "the replay finds no difference from the session";
  const std::string live = read("list-2.wav");
  EXPECT_GT(live.size(), 44u + 16000u);
  EXPECT_TRUE(live == read("replay.wav")) << "the replay differs from the session's song";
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
  // The window is open once the program starts: the keys go to it as the desktop sends them.
  // Closing the window at the end is a safety net only: the run is over by then.
  Typist keys({{4.6, "1"},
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
  std::vector<std::string> args = captures("live");
  args.insert(args.begin(), {"--record-keys=" + path("session.txt")});
  const int code = run(args, 0, [&](pc::Machine& m) { keys.watch(m); });
  keys.finish();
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
