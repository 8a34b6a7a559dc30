/*
 * Assembles the player's parts on a fresh emulated machine and runs one playback inside the
 * machine's run call. The emulated card reports version 3.2 for stereo and 2.1 otherwise. run()
 * detects the card, starts playback through the sound output and refills the output until the song
 * passes its length or a virtual time limit runs out. With the display on, a hook on the timer
 * vector sends each tick through tick(), which counts interrupts and can time the live display's
 * handler on the host clock.
 */
#include "tests/support/live_rig.h"

#include <chrono>

#include "common/pc_ports.h"
#include "driver/program.h"

namespace pelzo::test {
namespace {
pc::MachineConfig configFor(const std::string& programPath, bool stereo) {
  pc::MachineConfig config;
  config.programPath = programPath;
  config.soundBlaster.major = stereo ? 3 : 2;
  config.soundBlaster.minor = stereo ? 2 : 1;
  return config;
}
}  // namespace

LiveRig::LiveRig(std::string programPath, std::string modulePath, const LiveRunSetup& setup)
    : machine(std::make_unique<pc::Machine>(configFor(programPath, setup.stereo))),
      modulePath_(std::move(modulePath)),
      setup_(setup) {
  options.outputFrequency = setup.frequency_hz;
  options.irq = static_cast<uint16_t>(machine->soundBlaster.config().irq);
}

int LiveRig::play() {
  return machine->run([this] { run(); });
}

void LiveRig::tick() {
  ++interrupts_;
  if (!timeHandler) {
    live.timerHandler();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  live.timerHandler();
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

void LiveRig::run() {
  pc::Cpu& cpu = machine->cpu;
  xms.xmsInit();
  dsp.detectCard();
  output.startPlayback(modulePath_, options.outputFrequency, options.irq);
  // The timing is computed only after playback has started, because it needs the engine's output
  // rate and the slave PIC mask as it stands at that point.
  const DriverTiming timing = computeTiming(options.outputFrequency, engine.state().outputRate,
                                            options.irq, cpu.in(io::kPicSlaveMask));
  dma.historyInterval = timing.historyInterval;

  if (setup_.display) {
    screens.buildPlaybackScreen(module, options, card, pc::FarPtr{dma.halfA.segment, 0});
    output.setPixelWriter(modeX.putPixel);
    live.setDisplayInterval(timing.displayInterval);
    if (setup_.openSplit) live.motion().splitStep = -2;
    timerHook_.install(io::kTimerVector);
    // After the control write selects channel 0's divisor, the divisor takes its low byte and then
    // its high byte, in that order.
    cpu.out(io::kTimerControl, io::kTimerChannel0Divisor);
    cpu.out(io::kTimerChannel0, static_cast<uint8_t>(timing.timerDivisor));
    cpu.out(io::kTimerChannel0, static_cast<uint8_t>(timing.timerDivisor >> 8));
  }
  cpu.out(io::kPicMasterMask, timing.playIrqMask);

  const uint64_t start_ns = machine->clock.now_ns();
  const auto limit_ns = static_cast<uint64_t>(setup_.limit_s * 1e9);
  for (;;) {
    const bool rendered = output.refillOutput();
    if (engine.state().songPosition > module.songLength) break;
    if (machine->clock.now_ns() - start_ns >= limit_ns) break;
    // When nothing was rendered, hlt lets the virtual clock run on to the next interrupt instead
    // of spinning.
    if (!rendered) cpu.hlt();
  }
  played_s_ = double(machine->clock.now_ns() - start_ns) / 1e9;

  if (setup_.display) {
    timerHook_.restore();
    // Once the original vector is back, 0 written as both bytes gives the timer its largest
    // divisor again.
    cpu.out(io::kTimerControl, io::kTimerChannel0Divisor);
    cpu.out(io::kTimerChannel0, 0);
    cpu.out(io::kTimerChannel0, 0);
  }
}

}  // namespace pelzo::test
