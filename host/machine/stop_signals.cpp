/*
 * Installs the run's signal table and keeps, in globals of sig_atomic_t, what the handlers note:
 * the first stop signal, a Ctrl+Z, each kNote signal and the terminal to restore. StopSignals'
 * constructor reads each signal's current action and leaves one that was ignored at start alone.
 * For the others it saves the old action both in gPrevious, for the handlers that end the process,
 * and in old_, for the destructor, then installs actionFor's action. The runner polls pending()
 * and noted(). holdTerminal fills gTerminal before the terminal goes raw. SuspendSignal owns
 * SIGTSTP, which the table's loop skips.
 */
#include "host/machine/stop_signals.h"

#include <atomic>

namespace pc::host {
namespace {
// The first stop wins, because noteStop writes only while this is 0: SIGTERM then SIGINT keeps 15,
// which gives exit code 143.
volatile std::sig_atomic_t gPending = 0;
volatile std::sig_atomic_t gSuspend = 0;
// One note for each signal of the kNote kind.
volatile std::sig_atomic_t gNoted[NSIG] = {};
// What a signal that ends the process needs in its handler, where nothing else can be reached:
// the terminal to put back and how each signal was handled before.
struct HeldTerminal {
  // holdTerminal clears held first and sets it last, so a handler that sees held == 1 finds fd and
  // saved complete.
  volatile std::sig_atomic_t held = 0;
  int fd = -1;
  termios saved{};
};
HeldTerminal gTerminal;
struct sigaction gPrevious[NSIG];

extern "C" void noteStop(int signal) {
  if (gPending == 0) gPending = signal;
}

extern "C" void noteSignal(int signal) {
  if (signal > 0 && signal < NSIG) gNoted[signal] = 1;
}

extern "C" void noteSuspend(int) {
  gSuspend = 1;
}

// Async-signal-safe: tcsetattr, sigaction and raise only.
void putBackAndHandAsBefore(int signal) {
  if (gTerminal.held) tcsetattr(gTerminal.fd, TCSANOW, &gTerminal.saved);
  // The action from before StopSignals goes back, so the signal raised next takes the earlier or
  // default course instead of coming back here.
  sigaction(signal, &gPrevious[signal], nullptr);
}

extern "C" void endProcess(int signal, siginfo_t*, void*) {
  putBackAndHandAsBefore(signal);
  raise(signal);
}

// A fault of an instruction happens again when the handler returns, now handled as before;
// one sent by a process (kill -SEGV) is sent again.
extern "C" void endAfterFault(int signal, siginfo_t* info, void*) {
  putBackAndHandAsBefore(signal);
  // A positive si_code means the kernel raised the signal for an instruction, which runs again and
  // faults under the restored action. A code of 0 or less, or no info at all, is treated as a sent
  // signal and raised again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

using Handler = void (*)(int);
// No flags are set: SA_RESTART is off, so a blocking call this handler interrupts fails with
// EINTR.
void handle(int signal, Handler handler, struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, old);
}

// The action of the table for a signal of any way but kSuspend.
struct sigaction actionFor(RunSignal::Way way) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  switch (way) {
    case RunSignal::Way::kStop:
      sa.sa_handler = noteStop;
      break;
    case RunSignal::Way::kNote:
      sa.sa_handler = noteSignal;
      break;
    case RunSignal::Way::kEnd:
    case RunSignal::Way::kFault:
      // SA_SIGINFO makes the kernel call sa_sigaction with the siginfo that endAfterFault reads
      // si_code from.
      sa.sa_flags = SA_SIGINFO;
      sa.sa_sigaction = way == RunSignal::Way::kEnd ? endProcess : endAfterFault;
      break;
    case RunSignal::Way::kIgnore:
    case RunSignal::Way::kSuspend:
      sa.sa_handler = SIG_IGN;
      break;
  }
  return sa;
}
}  // namespace

const std::vector<RunSignal>& runSignals() {
  using Way = RunSignal::Way;
  static constexpr const char* kEnds =
      "ends the process as it does by default, with the terminal put back first (the captures "
      "are not finished)";
  // Built once on the first call as a function-local static. runSignal scans it in order, so for a
  // given number the first entry is the one returned.
  static const std::vector<RunSignal> signals = {
      {SIGHUP, "SIGHUP", Way::kStop, "the terminal hung up (SIGHUP) and ended the run"},
      {SIGINT, "SIGINT", Way::kStop, "Ctrl+C (SIGINT) ended the run"},
      {SIGQUIT, "SIGQUIT", Way::kStop, "Ctrl+\\ (SIGQUIT) ended the run"},
      {SIGTERM, "SIGTERM", Way::kStop, "SIGTERM ended the run"},
      {SIGTSTP, "SIGTSTP", Way::kSuspend,
       "Ctrl+Z stops the run with the terminal put back; it goes on after SIGCONT, the machine "
       "catching up"},
      {SIGPIPE, "SIGPIPE", Way::kIgnore,
       "output to a closed pipe is dropped; a capture written there is cut short"},
      {SIGXFSZ, "SIGXFSZ", Way::kIgnore,
       "a capture that reaches the file size limit (ulimit -f) is cut short there"},
      {SIGWINCH, "SIGWINCH", Way::kNote,
       "the terminal changed its size: the status or progress line is cut to the new width"},
      // Signals whose default ends the process: they still do, with the terminal put back.
      {SIGILL, "SIGILL", Way::kFault, kEnds},
      {SIGTRAP, "SIGTRAP", Way::kEnd, kEnds},
      {SIGABRT, "SIGABRT", Way::kEnd, kEnds},
      {SIGBUS, "SIGBUS", Way::kFault, kEnds},
      {SIGFPE, "SIGFPE", Way::kFault, kEnds},
      {SIGUSR1, "SIGUSR1", Way::kEnd, kEnds},
      {SIGSEGV, "SIGSEGV", Way::kFault, kEnds},
      {SIGUSR2, "SIGUSR2", Way::kEnd, kEnds},
      {SIGALRM, "SIGALRM", Way::kEnd, kEnds},
      {SIGSTKFLT, "SIGSTKFLT", Way::kEnd, kEnds},
      {SIGXCPU, "SIGXCPU", Way::kEnd, kEnds},
      {SIGVTALRM, "SIGVTALRM", Way::kEnd, kEnds},
      {SIGPROF, "SIGPROF", Way::kEnd, kEnds},
      {SIGIO, "SIGIO", Way::kEnd, kEnds},
      {SIGPWR, "SIGPWR", Way::kEnd, kEnds},
      {SIGSYS, "SIGSYS", Way::kEnd, kEnds},
  };
  return signals;
}

const RunSignal* runSignal(int signal) {
  for (const RunSignal& s : runSignals())
    if (s.signal == signal) return &s;
  return nullptr;
}

StopSignals::StopSignals() {
  for (const RunSignal& s : runSignals()) {
    if (s.way == RunSignal::Way::kSuspend) continue;  // the terminal's owner takes it
    struct sigaction previous {};
    sigaction(s.signal, nullptr, &previous);
    // An ignore inherited from the parent, as under nohup, is neither replaced nor recorded, so
    // the destructor leaves it as well. SA_SIGINFO is checked because sa_handler and sa_sigaction
    // may share storage.
    if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) continue;
    // Stored before the new action is installed, so an ending handler never reads an unset entry.
    gPrevious[s.signal] = previous;
    const struct sigaction action = actionFor(s.way);
    sigaction(s.signal, &action, nullptr);
    old_.push_back({s.signal, previous});
  }
}

StopSignals::~StopSignals() {
  for (const auto& [signal, old] : old_) sigaction(signal, &old, nullptr);
}

int StopSignals::pending() {
  return gPending;
}

void StopSignals::request(int signal) {
  // This follows the handler's first-wins rule, so it does nothing while a stop is already
  // pending.
  noteStop(signal);
}

void StopSignals::clear() {
  gPending = 0;
}

void StopSignals::holdTerminal(int fd, const termios& saved) {
  gTerminal.held = 0;
  // The fences keep the compiler from moving the field writes past held, as seen by a handler on
  // this thread.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gTerminal.fd = fd;
  gTerminal.saved = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gTerminal.held = 1;
}

void StopSignals::releaseTerminal() {
  gTerminal.held = 0;
}

bool StopSignals::noted(int signal) {
  // A second arrival between the check and the clear merges into this single true.
  if (signal <= 0 || signal >= NSIG || gNoted[signal] == 0) return false;
  gNoted[signal] = 0;
  return true;
}

SuspendSignal::SuspendSignal() {
  // Drops any Ctrl+Z noted before this object existed.
  gSuspend = 0;
  handle(SIGTSTP, noteSuspend, &old_);
}

SuspendSignal::~SuspendSignal() {
  sigaction(SIGTSTP, &old_, nullptr);
}

bool SuspendSignal::taken() {
  if (gSuspend == 0) return false;
  gSuspend = 0;
  return true;
}

void SuspendSignal::stopNow() {
  // The default action lets raise really stop the process. raise returns after SIGCONT, and then
  // the noting handler is put back.
  handle(SIGTSTP, SIG_DFL, nullptr);
  std::raise(SIGTSTP);
  handle(SIGTSTP, noteSuspend, nullptr);
}

}  // namespace pc::host
