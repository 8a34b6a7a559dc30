#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelzo::test {

// Whole runs of the pelzo executable as a user starts it, in a process of its own: with limits,
// with no standard input, or as a job in a terminal.

// The executable the build made.
extern const std::string kPelzo;
// A run that has not ended by then hangs.
inline constexpr auto kHangBound = std::chrono::seconds(60);

// A file's bytes.
std::string read(const std::filesystem::path& path);
// Numbers in a file's bytes, least significant byte first.
uint32_t le32(const std::string& bytes, size_t at);
uint16_t le16(const std::string& bytes, size_t at);
// A WAV file whose header tells what it holds: its sizes are its own (a data chunk of an odd
// size followed by its pad byte).
void expectWholeWav(const std::string& wav);
double wavSeconds(const std::string& wav);

// The environment of a child: this one's, with `more` before it (so it wins).
std::vector<std::string> childEnvironment(const std::vector<std::string>& more);
// The exit code a shell shows for a wait status: 128 + the signal of a process a signal ended.
int exitCodeOf(int status);

// How a child starts: limits set in it, its standard output, more environment.
struct ChildSetup {
  rlim_t fileSize_bytes = RLIM_INFINITY;  // ulimit -f
  rlim_t memory_bytes = RLIM_INFINITY;    // ulimit -v
  bool stdoutClosed = false;              // a pipe whose reader has gone (| head -c 0)
  std::vector<std::string> env{};
  std::vector<int> closedFds{};  // standard descriptors closed before pelzo starts (>&-, 2>&-)
};
struct ChildEnd {
  int code = -1;
  std::string out, err;
};
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};
// Starts pelzo in `dir`, with no standard input.
Child startPelzo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const ChildSetup& setup);
// Reads what the child writes until it ends; one that runs past kHangBound is killed and fails
// the test. `onOutput` sees what has come so far on standard output, as it comes.
ChildEnd finish(Child child, const std::function<void(const std::string&)>& onOutput = nullptr);

// A job in a terminal, as a shell runs one: the test holds the terminal's other end, a small
// shell leads the terminal's session, and pelzo runs in a process group of its own in the
// terminal's foreground, so that Ctrl+Z stops it as at a prompt (the host does not stop a group
// with nobody in its session to continue it). The terminal starts `columns` wide.
class TerminalJob {
 public:
  TerminalJob(const std::filesystem::path& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {"SDL_AUDIODRIVER=dummy"},
              unsigned short columns = 80);
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;
  ~TerminalJob();
  pid_t job() const { return job_; }
  // The terminal as the job left it: in raw mode (no line editing) or not.
  bool raw() const;
  // The job's state as the host sees it: 'T' stopped, 'S' or 'R' running.
  char state() const;
  // Waits, reading the terminal as it goes, until `done` or kHangBound.
  bool waitFor(const std::function<bool()>& done);
  void sleep(double seconds);
  // The job's exit code, once it has ended.
  int exitCode();
  // What the job has written to the terminal so far.
  const std::string& output() const { return output_; }
  // The terminal takes a new width (the job gets SIGWINCH).
  void resize(unsigned short columns);
  // Bytes typed at the terminal.
  void type(const std::string& bytes);

 private:
  void drain();
  int master_ = -1;
  pid_t shell_ = -1, job_ = -1;
  std::string output_;
};

}  // namespace pelzo::test
