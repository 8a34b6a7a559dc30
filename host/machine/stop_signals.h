#pragma once
#include <termios.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cpu.h"

namespace pc::host {

// What each signal does to a run: the one table. The exit codes, --help, the manual page and
// the key scripts' names of a stop all come from it.
struct RunSignal {
  enum class Way {
    kStop,     // ends the run as Escape cannot: through DOS, the captures finished, 128 + signal
    kSuspend,  // stops the process with the terminal put back, and takes it again after SIGCONT
    kIgnore,   // the write it stands for fails instead, and the run goes on
    kNote,     // its handler notes it, and whoever it concerns looks at the note (noted())
    kEnd,      // the terminal put back, then the signal handled as before: the process ends
    kFault,    // as kEnd; sent by the processor for an instruction, it faults again on return
  };
  int signal;
  const char* name;  // as a key script and a record of keys name it
  Way way;
  const char* meaning;  // a stop's exit code, or what the signal does
};
const std::vector<RunSignal>& runSignals();
// The entry of a signal, if the table has one.
const RunSignal* runSignal(int signal);

// The signals of the table while the runner is in charge: a stop's handler only notes the
// signal; the machine's pacer looks at the note between two port accesses and ends the program
// through DOS, so the program's termination hooks put the machine back and the captures are
// finished. The signals to ignore are ignored. A signal that ends the process (kEnd, kFault)
// puts the terminal back first, with async-signal-safe calls only, and is then handled as it
// was before, which ends the process as the signal does. A signal the process was started
// with ignored (nohup, a job in the background of a script) stays ignored. The previous
// handlers come back when the object goes.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // The signal that asked the run to stop, or 0.
  static int pending();
  // The exit code for a run a signal stopped: 128 + the signal's number (129, 130, 131, 143).
  static constexpr int exitCode(int signal) { return 128 + signal; }
  // Notes a stop as the handler does (tests, and the terminal's Ctrl+C in raw mode).
  static void request(int signal);
  static void clear();
  // True when a signal of the kNote kind has come since the last call that asked about it.
  static bool noted(int signal);
  // The terminal on `fd` is in raw mode, and `saved` is its mode from before: a signal that
  // ends the process puts it back. Until released.
  static void holdTerminal(int fd, const termios& saved);
  static void releaseTerminal();

 private:
  std::vector<std::pair<int, struct sigaction>> old_;
};

// The suspend signal (Ctrl+Z) while a terminal is in raw mode: its handler only notes it, and
// the terminal's owner puts the terminal back, stops the process with stopNow() and takes the
// terminal again once the process goes on. The previous handler comes back when the object goes.
class SuspendSignal {
 public:
  SuspendSignal();
  SuspendSignal(const SuspendSignal&) = delete;
  SuspendSignal& operator=(const SuspendSignal&) = delete;
  ~SuspendSignal();

  // True, once, when the signal has come since the last call.
  static bool taken();
  // Stops the process as the signal would have, until SIGCONT (in a process group nobody can
  // continue, the host does not stop it, and this returns at once).
  void stopNow();

 private:
  struct sigaction old_ {};
};

// A pacer that runs another and, every few bus cycles and after every idle spell, calls a
// watch routine at a point where the machine is between two port accesses. The watch may end
// the program (DOS terminate throws out of the program's call chain).
class WatchedPacer : public Pacer {
 public:
  static constexpr uint32_t kCyclesBetweenWatches = 64;
  WatchedPacer(Pacer& inner, std::function<void()> watch)
      : inner_(&inner), watch_(std::move(watch)) {}
  // From now on time moves as `inner` says (the watch may switch it).
  void setInner(Pacer& inner) { inner_ = &inner; }
  void busCycle(Clock& clock) override {
    inner_->busCycle(clock);
    if (++cycles_ >= kCyclesBetweenWatches) {
      cycles_ = 0;
      watch_();
    }
  }
  bool idle(Clock& clock, uint64_t until_ns) override {
    watch_();
    return inner_->idle(clock, until_ns);
  }

 private:
  Pacer* inner_;
  std::function<void()> watch_;
  uint32_t cycles_ = 0;
};

}  // namespace pc::host
