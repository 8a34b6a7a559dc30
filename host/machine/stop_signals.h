#pragma once
#include <csignal>
#include <cstdint>
#include <functional>

#include "platform/cpu.h"

namespace pc::host {

// Ctrl+C (SIGINT) and SIGTERM while the runner is in charge: the handler only notes the
// signal; the machine's pacer looks at the note between two port accesses and ends the
// program through DOS, so the program's termination hooks put the machine back and the
// captures are finished. The previous handlers come back when the object goes.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // The signal that asked the run to stop, or 0.
  static int pending();
  // The exit code for a run a signal stopped: 128 + the signal's number (130, 143).
  static int exitCode(int signal) { return 128 + signal; }
  // Notes a stop as the handler does (tests, and the terminal's Ctrl+C in raw mode).
  static void request(int signal);
  static void clear();

 private:
  struct sigaction oldInt_ {
  }, oldTerm_{};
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
