/*
 * Starts helper servers for desktop tests as child processes: Xvfb, with openbox if asked, and
 * PulseAudio with a null sink. Each child has its standard streams on /dev/null and is polled
 * until ready: Xvfb writing a display number to a pipe, the window-manager check property, or the
 * socket file. Waits are bounded at 30 seconds of wall-clock time. XServer keeps one Xlib
 * connection, guarded by a mutex, for window queries and destruction. Without SDL hosting, the
 * XServer methods are stubs that report no server and no windows.
 */
#include "tests/support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#if PELZO_HOST_SDL
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace pelzo::test {
namespace fs = std::filesystem;
namespace {
// Real time, not the machine's virtual clock.
constexpr auto kStartBound = std::chrono::seconds(30);

// Output of a server stays off the test's: one left behind would keep the test's reader waiting.
void quietOutput() {
  const int none = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(none, fd);
  close(none);
}

void stop(pid_t& pid) {
  // A pid of zero or below means there is nothing to stop. SIGCONT goes before SIGTERM so that a
  // child stopped by freeze can act on the termination.
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  // Reaps the child, then marks it stopped so that a second call does nothing.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Checks `done` every 20 ms; false means kStartBound passed first.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The display number Xvfb writes to `fd` once it takes connections.
std::string displayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms timeout keeps the deadline checked while Xvfb writes nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // End of file or a read error means Xvfb exited before finishing the line, so the result is
    // empty.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return number;
    number += c;
  }
  return {};
}
}  // namespace

#if PELZO_HOST_SDL
namespace {
// Windows come and go while the test looks: a question about one that has gone is no error.
int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}
// Errors ignored while the object lives.
struct QuietErrors {
  // Keeps the earlier handler so that the destructor restores it.
  QuietErrors() : previous(XSetErrorHandler(ignoreXErrors)) {}
  ~QuietErrors() { XSetErrorHandler(previous); }
  XErrorHandler previous;
};

void collectNamed(Display* display, Window window, const std::string& prefix,
                  std::vector<unsigned long>& found) {
  char* name = nullptr;
  XWindowAttributes attributes{};
  // A window is collected only if its name starts with `prefix` and it is viewable; the name
  // string is freed with XFree.
  if (XFetchName(display, window, &name) && name) {
    if (std::string(name).rfind(prefix, 0) == 0 &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
      found.push_back(window);
    XFree(name);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Every child is searched, whether or not its parent matched.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) collectNamed(display, children[i], prefix, found);
  if (children) XFree(children);
}
}  // namespace

std::vector<unsigned long> XServer::windowsNamed(const std::string& prefix) const {
  std::vector<unsigned long> found;
  // disconnect takes the same lock, so a query never sees the Display closed under it.
  std::lock_guard<std::mutex> lock(queries_);
  auto* display = static_cast<Display*>(connection_);
  if (!display) return found;
  QuietErrors quiet;
  collectNamed(display, DefaultRootWindow(display), prefix, found);
  return found;
}

void XServer::destroyWindow(unsigned long window) const {
  std::lock_guard<std::mutex> lock(queries_);
  auto* display = static_cast<Display*>(connection_);
  if (!display) return;
  QuietErrors quiet;
  XDestroyWindow(display, window);
  // XSync makes the destroy, and any error it raises, reach the client while the ignoring handler
  // is still installed.
  XSync(display, False);
}

bool XServer::connect() {
  // Retries XOpenDisplay until the new server accepts a connection or the bound expires.
  return waitUntil([&] { return (connection_ = XOpenDisplay(display_.c_str())) != nullptr; });
}

void XServer::disconnect() {
  std::lock_guard<std::mutex> lock(queries_);
  if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
  connection_ = nullptr;
}

bool XServer::waitForWindowManager() const {
  auto* display = static_cast<Display*>(connection_);
  // One window id in this root property means a window manager is up.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  return waitUntil([&] {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                       &format, &items, &after, &data);
    if (data) XFree(data);
    return items == 1;
  });
}
#else
bool XServer::connect() {
  return false;
}
void XServer::disconnect() {}
std::vector<unsigned long> XServer::windowsNamed(const std::string&) const {
  return {};
}
void XServer::destroyWindow(unsigned long) const {}
bool XServer::waitForWindowManager() const {
  return false;
}
#endif

XServer::XServer(bool windowManager) {
#if PELZO_HOST_SDL
  // A missing executable leaves display_ empty, so running() is false and the test can skip.
  if (access("/usr/bin/Xvfb", X_OK) != 0) return;
  if (windowManager && access("/usr/bin/openbox", X_OK) != 0) return;
  int ready[2];
  if (pipe(ready) != 0) return;
  server_ = fork();
  if (server_ == 0) {
    quietOutput();
    close(ready[0]);
    // With -displayfd, Xvfb picks a free display and writes its number to this inherited pipe end.
    const std::string fd = std::to_string(ready[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
          "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, the read end sees end of file if Xvfb exits without
  // writing.
  close(ready[1]);
  const std::string number = displayNumber(ready[0]);
  close(ready[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  // A server that never accepts a connection counts as not running.
  if (!connect()) display_.clear();
  if (!windowManager || display_.empty()) return;
  windowManager_ = fork();
  if (windowManager_ == 0) {
    quietOutput();
    setenv("DISPLAY", display_.c_str(), 1);
    execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // If the window manager never announces itself, the whole XServer counts as not running.
  if (!waitForWindowManager()) display_.clear();
#else
  (void)windowManager;
#endif
}

XServer::~XServer() {
  disconnect();
  stop(windowManager_);
  stop(server_);
}

void XServer::kill() {
  disconnect();  // the test's own connection would lose its server too
  if (server_ > 0) ::kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
  server_ = -1;
}

SoundServer::SoundServer(const fs::path& folder) : socket_(folder / "native") {
  if (access("/usr/bin/pulseaudio", X_OK) != 0) return;
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    quietOutput();
    // HOME and XDG_RUNTIME_DIR point into `folder`, so PulseAudio's own files stay there.
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string protocol =
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string();
    execl("/usr/bin/pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
          "--use-pid-file=no", "--disallow-exit", "-L", "module-null-sink", "-L", protocol.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // The socket file appearing marks the server as ready; if it never appears, the child is stopped
  // and running() is false.
  if (!waitUntil([&] { return fs::exists(socket_); })) stop(pid_);
}

SoundServer::~SoundServer() {
  stop(pid_);
}

std::vector<std::string> SoundServer::environment() const {
  return {"PULSE_SERVER=unix:" + socket_.string(), "SDL_AUDIODRIVER=pulseaudio"};
}

void SoundServer::freeze() {
  ::kill(pid_, SIGSTOP);
}

void SoundServer::thaw() {
  ::kill(pid_, SIGCONT);
}

}  // namespace pelzo::test
