#include "host/machine/stop_signals.h"

namespace pc::host {
namespace {
volatile std::sig_atomic_t gPending = 0;
volatile std::sig_atomic_t gSuspend = 0;
// One note for each signal of the kNote kind.
volatile std::sig_atomic_t gNoted[NSIG] = {};

extern "C" void noteStop(int signal) {
  if (gPending == 0) gPending = signal;
}

extern "C" void noteSignal(int signal) {
  if (signal > 0 && signal < NSIG) gNoted[signal] = 1;
}

extern "C" void noteSuspend(int) {
  gSuspend = 1;
}

using Handler = void (*)(int);
Handler handlerFor(RunSignal::Way way) {
  switch (way) {
    case RunSignal::Way::kStop:
      return noteStop;
    case RunSignal::Way::kNote:
      return noteSignal;
    default:
      return SIG_IGN;
  }
}

void handle(int signal, Handler handler, struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, old);
}
}  // namespace

const std::vector<RunSignal>& runSignals() {
  using Way = RunSignal::Way;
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
    old_.push_back({s.signal, {}});
    handle(s.signal, handlerFor(s.way), &old_.back().second);
  }
}

StopSignals::~StopSignals() {
  for (const auto& [signal, old] : old_) sigaction(signal, &old, nullptr);
}

int StopSignals::pending() {
  return gPending;
}

void StopSignals::request(int signal) {
  noteStop(signal);
}

void StopSignals::clear() {
  gPending = 0;
}

bool StopSignals::noted(int signal) {
  if (signal <= 0 || signal >= NSIG || gNoted[signal] == 0) return false;
  gNoted[signal] = 0;
  return true;
}

SuspendSignal::SuspendSignal() {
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
  handle(SIGTSTP, SIG_DFL, nullptr);
  std::raise(SIGTSTP);
  handle(SIGTSTP, noteSuspend, nullptr);
}

}  // namespace pc::host
