/*
 * Runs the whole player program on an emulated machine and watches its playback from outside. A
 * port observer follows the writes of the timer's channel 0 divisor. The first nonzero divisor
 * written after the program's handlers are installed marks the start of playing; the rig then puts
 * its own routine on the timer vector, which counts each call to the program's handler and can
 * time it. A zero divisor marks the end. With a time limit set, a scheduled event captures the
 * screen and presses Escape.
 */
#include "tests/support/program_rig.h"

#include <chrono>

#include "host/machine/key_script.h"
#include "program/common/pc_ports.h"
#include "tests/support/bounded_run.h"

namespace pelzo::test {
namespace {
constexpr pc::ScanKey kEscape{io::kEscapeCode};
// The whole program, the busiest benchmark's minute of song included, ends well within this.
constexpr uint32_t kRigBound_s = 300;

pc::MachineConfig configFor(const std::string& programPath, const std::string& modulePath,
                            const ProgramRunSetup& setup) {
  pc::MachineConfig config;
  config.programPath = programPath;
  config.soundBlaster.major = setup.stereo ? 3 : 2;
  config.soundBlaster.minor = setup.stereo ? 2 : 1;
  // The module by its DOS path: a "/" would start a switch.
  std::string dosPath = modulePath;
  for (char& c : dosPath)
    if (c == '/') c = '\\';
  config.words = {dosPath, "/H:" + std::to_string(setup.frequency_hz)};
  if (setup.openSplit) config.words.push_back("/S");
  return config;
}
}  // namespace

// Follows the timer's divisor as the program writes it: a divisor other than 0 starts the
// playing (the program's handlers are in place by then), 0 ends it.
struct ProgramRig::TimerWatch : pc::Cpu::PortObserver {
  explicit TimerWatch(ProgramRig& r) : rig(r) {}
  void portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) override {
    // Every access, reads included, reaches alsoWatch before the rig looks at it.
    if (rig.alsoWatch) rig.alsoWatch->portAccess(time_ns, port, value, write);
    if (!write) return;
    // A control write restarts the byte pairing, so the next channel 0 write is taken as a low
    // byte.
    if (port == io::kTimerControl) {
      highByteNext = false;
    } else if (port == io::kTimerChannel0 && !highByteNext) {
      low = value;
      highByteNext = true;
    } else if (port == io::kTimerChannel0) {
      highByteNext = false;
      // Both bytes zero means divisor 0, which is taken as the end of the playing. Any other pair,
      // even one with only a zero low byte, is taken as a start.
      if (low == 0 && value == 0)
        rig.playingEnds();
      else
        rig.playingStarts();
    }
  }
  ProgramRig& rig;
  bool highByteNext = false;
  uint8_t low = 0;
};

ProgramRig::ProgramRig(const std::string& programPath, const std::string& modulePath,
                       const ProgramRunSetup& setup)
    : machine(std::make_unique<pc::Machine>(configFor(programPath, modulePath, setup))),
      program(std::make_unique<Program>(*machine)),
      setup_(setup),
      watch_(std::make_unique<TimerWatch>(*this)) {
  wrapper_ = machine->cpu.registerRoutine("rig: timer handler watch",
                                          [this](pc::Regs&) { callHandler(); });
  machine->cpu.setPortObserver(watch_.get());
}

ProgramRig::~ProgramRig() {
  // The observer is cleared before watch_ is destroyed, so the machine keeps no pointer to it.
  machine->cpu.setPortObserver(nullptr);
}

int ProgramRig::play() {
  pc::host::KeyScriptPlayer endKey(*machine, {}, true);
  return runWithin(
      *machine, [this] { program->main(); }, kRigBound_s);
}

void ProgramRig::playingStarts() {
  pc::Cpu& cpu = machine->cpu;
  // Only the first start counts, and only once the program's handlers are in place, so handler_
  // saves the program's own handler.
  if (playStart_ns_ != 0 || !program->session().handlersInstalled()) return;
  playStart_ns_ = machine->clock.now_ns();
  handler_ = cpu.vector(io::kTimerVector);
  cpu.setVector(io::kTimerVector, wrapper_);
  if (setup_.limit_s > 0) {
    machine->clock.scheduleIn(static_cast<uint64_t>(setup_.limit_s * 1e9), [this] {
      // The frame and the split line are taken just before Escape, as the last picture of the
      // playing; Escape is then held for 50 ms of virtual time.
      playingFrame_ = machine->vga.render();
      playingLineCompare_ = machine->vga.lineCompare();
      machine->keyboard.press(kEscape);
      machine->clock.scheduleIn(50'000'000, [this] { machine->keyboard.release(kEscape); });
    });
  }
}

void ProgramRig::playingEnds() {
  if (playStart_ns_ == 0 || playEnd_ns_ != 0) return;
  playEnd_ns_ = machine->clock.now_ns();
  // With a limit set, the picture was already taken at Escape. Without one, it is taken here, when
  // the song's end stops the timer.
  if (setup_.limit_s <= 0) {
    playingFrame_ = machine->vga.render();
    playingLineCompare_ = machine->vga.lineCompare();
  }
}

void ProgramRig::callHandler() {
  ++interrupts_;
  pc::Regs regs;
  if (!timeHandler) {
    // The saved program handler runs with fresh registers after the call has been counted.
    machine->cpu.farCall(handler_, regs);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  machine->cpu.farCall(handler_, regs);
  const auto took_ns = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
  // A call the host's scheduler interrupted says nothing about the handler; it is left out.
  if (took_ns > kDescheduled_ns) {
    ++descheduledCalls;
    return;
  }
  handlerHost_ns += took_ns;
  ++timedCalls;
}

}  // namespace pelzo::test
