#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/vga.h"
#include "program/session/program.h"

namespace pelzo::test {

// How a rig run is set up.
struct ProgramRunSetup {
  uint16_t frequency_hz = 16000;
  bool stereo = false;     // a Sound Blaster Pro playing stereo; else a plain card, mono
  bool openSplit = false;  // /S: the split panel opens from the first tick
  double limit_s = 0;      // Escape after this many virtual seconds of playing; 0: none
};

// The player itself, run whole on a fresh machine: its report, its graphical phase with the
// live display on the timer interrupt and the keys on the keyboard's, its play loop until
// Escape or the song's end, the end screen and text mode. Escape comes `limit_s` after the
// program started its timer for the playing; Enter answers the end screen a second after it
// waits. The rig watches from outside: it reads the timer's programming from the ports, and
// stands in front of the program's timer handler on vector 08h to count (and time) its calls.
class ProgramRig {
 public:
  // `programPath` names where the picture lies (beside the program, under its name).
  ProgramRig(const std::string& programPath, const std::string& modulePath,
             const ProgramRunSetup& setup);
  ~ProgramRig();

  // Runs the whole program; returns the machine's exit code.
  int play();

  // The screen and the split line as they were when the playing ended (Escape or the song's end).
  const pc::VgaFrame& playingFrame() const { return playingFrame_; }
  uint16_t playingLineCompare() const { return playingLineCompare_; }
  uint64_t timerInterrupts() const { return interrupts_; }
  double playedSeconds() const { return double(playEnd_ns_ - playStart_ns_) / 1e9; }
  bool handlerInstalled() const { return program->session().handlersInstalled(); }
  // Port accesses are passed on to this observer too, when set.
  pc::Cpu::PortObserver* alsoWatch = nullptr;

  // Counts the handler's host time when set (a benchmark's measurement). Calls that took
  // longer than kDescheduled_ns were cut by the host's scheduler and are only counted.
  static constexpr uint64_t kDescheduled_ns = 100'000;
  bool timeHandler = false;
  uint64_t handlerHost_ns = 0;
  uint64_t timedCalls = 0;
  uint64_t descheduledCalls = 0;

  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<Program> program;

 private:
  struct TimerWatch;
  void playingStarts();
  void playingEnds();
  void callHandler();

  ProgramRunSetup setup_;
  std::unique_ptr<TimerWatch> watch_;
  pc::FarPtr wrapper_{};
  pc::FarPtr handler_{};
  uint64_t interrupts_ = 0;
  uint64_t playStart_ns_ = 0, playEnd_ns_ = 0;
  pc::VgaFrame playingFrame_;
  uint16_t playingLineCompare_ = 0;
};

}  // namespace pelzo::test
