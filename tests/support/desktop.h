#pragma once
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace pelzo::test {

// The servers of a desktop, each of the test's own for as long as the object lives, for whole
// runs of pelzo in the surroundings a person has. Each says whether it could start: a machine
// without the server's package skips the test.

// An X server (Xvfb) on a free display, with a window manager (openbox) when asked for.
class XServer {
 public:
  explicit XServer(bool windowManager = false);
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();
  bool running() const { return !display_.empty(); }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // The server goes away at once, as a crashed one does.
  void kill();
  // The ids of the windows named with `prefix` that are on the screen, at any depth (a window
  // manager puts each in a frame of its own).
  std::vector<unsigned long> windowsNamed(const std::string& prefix) const;
  // Destroys a window as another program does (xdotool windowclose).
  void destroyWindow(unsigned long window) const;

 private:
  bool connect();
  void disconnect();
  bool waitForWindowManager() const;
  std::string display_;
  pid_t server_ = -1, windowManager_ = -1;
  // The test's one connection, for its questions (Xlib's Display): a connection opened for
  // each question, many times a second, can crowd out the connection of the run itself.
  void* connection_ = nullptr;
  mutable std::mutex queries_;
};

// A PulseAudio server with a null sink, reached through a socket in `folder`, which it keeps
// its own files in too.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& folder);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer();
  bool running() const { return pid_ > 0; }
  // The environment that sends a run's sound to this server.
  std::vector<std::string> environment() const;
  // The server stops where it is (SIGSTOP), as a hung one does, and goes on again.
  void freeze();
  void thaw();

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace pelzo::test
