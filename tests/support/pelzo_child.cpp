/*
 * Runs the built pelzo executable as a separate process for end-to-end tests. startPelzo forks a
 * child with /dev/null as input, pipes for its output and error, the chosen resource limits and no
 * core dumps. finish then polls both pipes until each closes or kHangBound passes, and reaps the
 * child. TerminalJob puts the program in a pseudo-terminal under a small session-leading shell
 * process, which reports the job's pid through a pipe and exits with the job's code. Small helpers
 * read files and check WAV headers.
 */
#include "tests/support/pelzo_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace pelzo::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPelzo = PELZO_BINARY_DIR "/pelzo";

std::string read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
uint32_t le32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return uint32_t(uint8_t(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
void expectWholeWav(const std::string& wav) {
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of the tag and of itself. The data chunk's size sits at
  // offset 40 of the 44-byte header.
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  const uint32_t data = le32(wav, 40);
  EXPECT_EQ(wav.size(), 44u + data + data % 2) << "the data, and a pad byte after an odd size";
}
double wavSeconds(const std::string& wav) {
  // Divides the data bytes by the byte rate at offset 28: 64000 bytes at 32000 bytes per second is
  // 2 s.
  return wav.size() < 44 ? 0 : double(le32(wav, 40)) / le32(wav, 28);
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& more) {
  std::vector<std::string> env(more);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}
int exitCodeOf(int status) {
  // A process that SIGKILL (9) ended gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {
// The pointers point into `strings`, which must outlive the array. The trailing null ends the
// list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}
[[noreturn]] void execPelzo(const fs::path& dir, std::vector<std::string> args,
                            std::vector<std::string> env) {
  args.insert(args.begin(), kPelzo);
  // 126 marks a failed chdir and 127 a failed execve, since execve returns only on failure.
  if (chdir(dir.c_str()) != 0) _exit(126);
  // A signal that ends a run is no reason to leave a core behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  execve(kPelzo.c_str(), pointers(args).data(), pointers(env).data());
  _exit(127);
}
}  // namespace

Child startPelzo(const fs::path& dir, const std::vector<std::string>& args,
                 const ChildSetup& setup) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<std::string> env = childEnvironment(setup.env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], none}) close(fd);
    // closedFds are closed after the dup2 calls, so closing 1 here leaves the program with its
    // standard output closed.
    for (int fd : setup.closedFds) close(fd);
    const rlimit file{setup.fileSize_bytes, setup.fileSize_bytes},
        memory{setup.memory_bytes, setup.memory_bytes};
    setrlimit(RLIMIT_FSIZE, &file);
    setrlimit(RLIMIT_AS, &memory);
    execPelzo(dir, args, env);
  }
  // The parent closes its write ends so that each read end sees end-of-file once the child's
  // copies are closed.
  close(out[1]);
  close(err[1]);
  if (setup.stdoutClosed) {
    close(out[0]);
    out[0] = -1;
  }
  return {pid, out[0], err[0]};
}

ChildEnd finish(Child child, const std::function<void(const std::string&)>& onOutput) {
  ChildEnd end;
  const auto deadline = Clock::now() + kHangBound;
  std::vector<std::pair<int, std::string*>> open = {{child.out, &end.out}, {child.err, &end.err}};
  std::erase_if(open, [](auto& o) { return o.first < 0; });
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (auto& [fd, text] : open) fds.push_back({fd, POLLIN, 0});
    if (Clock::now() > deadline || poll(fds.data(), fds.size(), 1000) < 0) break;
    // Walking backwards lets an entry be erased without shifting the ones not yet visited, since
    // fds and open share their indices.
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        open[i].second->append(buf, static_cast<size_t>(n));
        if (onOutput && open[i].second == &end.out) onOutput(end.out);
      } else {
        close(fds[i].fd);
        open.erase(open.begin() + static_cast<long>(i));
      }
    }
  }
  if (!open.empty()) {
    ADD_FAILURE() << "the run did not end within " << kHangBound.count() << " s";
    // The child is killed first, because otherwise the waitpid below would block on a run that
    // hangs.
    kill(child.pid, SIGKILL);
    for (auto& o : open) close(o.first);
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  end.code = exitCodeOf(status);
  return end;
}

TerminalJob::TerminalJob(const fs::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& more, unsigned short columns) {
  int slave = -1, ids[2];
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  // The pipe carries the job's pid back to the test from the shell, which is the only process that
  // forks it.
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0 || pipe(ids) != 0) return;
  std::vector<std::string> env = childEnvironment(more);
  shell_ = fork();
  if (shell_ == 0) {
    // The shell starts a new session and makes the slave terminal its controlling terminal, so it
    // leads the session as a login shell would.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const pid_t job = fork();
    if (job == 0) {
      // The job takes its own group and makes that group the terminal's foreground itself. The
      // shell's setpgid below does the same from the other side, so either process may run first.
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);  // a group takes the foreground from the background
      tcsetpgrp(slave, getpid());
      signal(SIGTTOU, SIG_DFL);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      execPelzo(dir, args, env);
    }
    setpgid(job, job);
    if (write(ids[1], &job, sizeof job) != sizeof job) _exit(126);
    int status = 0;
    waitpid(job, &status, 0);
    // The shell's exit code carries the job's code, which is 128 + the signal when a signal ended
    // it.
    _exit(exitCodeOf(status));
  }
  close(slave);
  close(ids[1]);
  if (::read(ids[0], &job_, sizeof job_) != sizeof job_) job_ = -1;
  close(ids[0]);
}

TerminalJob::~TerminalJob() {
  // The job is killed only while the shell is still running; the shell then ends with the job and
  // is reaped. Once exitCode has set shell_ to -1, this step is skipped.
  if (shell_ > 0 && waitpid(shell_, nullptr, WNOHANG) == 0) {
    kill(job_, SIGKILL);
    waitpid(shell_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalJob::raw() const {
  termios t{};
  return tcgetattr(master_, &t) == 0 && !(t.c_lflag & ICANON);
}

char TerminalJob::state() const {
  std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t paren = text.rfind(')');
  // The state letter is the second character after the last ')', searched from the end because the
  // command name inside the parentheses may itself contain one. The result is '?' when the file is
  // gone or too short.
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

bool TerminalJob::waitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kHangBound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // The terminal is read while waiting, so that output_ keeps up with what the job writes.
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  return true;
}

void TerminalJob::sleep(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  waitFor([&] { return Clock::now() >= until; });
}

int TerminalJob::exitCode() {
  int status = -1;
  // The shell is reaped here, not the job. Setting shell_ to -1 afterwards keeps the destructor
  // from killing or waiting again.
  waitFor([&] { return waitpid(shell_, &status, WNOHANG) == shell_; });
  shell_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TerminalJob::resize(unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalJob::type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    ADD_FAILURE() << "the terminal took not all of what was typed";
}

void TerminalJob::drain() {
  char buf[4096];
  pollfd p{master_, POLLIN, 0};
  ssize_t n;
  // poll with a zero timeout reports only data that is already there, so drain never blocks.
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && (n = ::read(master_, buf, sizeof buf)) > 0)
    output_.append(buf, static_cast<size_t>(n));
}

}  // namespace pelzo::test
