/*
 * Chooses and implements the front ends. openFrontEnd gives the headless one when the options ask
 * for it, otherwise SDL's in builds with it, otherwise the terminal's. TerminalFrontEnd makes a
 * real-time pacer, key reader and status line on each attach; the pacer calls back to read keys,
 * redraw the status line and wait for a key.
 */
#include "host/player/front_end.h"

namespace pc::host {
namespace {
// Nobody watches: the machine runs as fast as it can, deterministically, and is heard only in
// the captures.
class HeadlessFrontEnd : public FrontEnd {
 public:
  Pacer& pacer() override { return pacer_; }

 private:
  DeterministicPacer pacer_;
};
}  // namespace

void arriveInRealTime(MachineInputs& inputs, const RealTimePacer& pacer) {
  // The pacer is kept by reference, so it must outlive the inputs' use of it.
  inputs.setHostTime([&pacer] { return pacer.hostVirtual_ns(); });
}

void TerminalFrontEnd::attach(const SongRun& run) {
  // Each song's attach replaces the pacer; detach keeps it, so pacer() still answers between
  // songs.
  pacer_ = std::make_unique<RealTimePacer>();
  terminal_ = std::make_unique<TerminalKeys>(run.inputs, settings_.options.terminalFd);
  status_ = std::make_unique<StatusLine>(StatusLine::kStdout, run.status);
  arriveInRealTime(run.inputs, *pacer_);
  pacer_->setService([this] {
    terminal_->service();
    status_->service();
  });
  pacer_->setWaiter([this](uint64_t wait_ns) { return terminal_->waitForKey(wait_ns); });
}

void TerminalFrontEnd::detach(const Machine&) {
  status_.reset();
  terminal_.reset();
}

std::unique_ptr<FrontEnd> openFrontEnd(const FrontEndSettings& settings) {
  // Headless is checked before the build's choice, so a headless run never opens a window or
  // terminal.
  if (settings.options.headless) return std::make_unique<HeadlessFrontEnd>();
#if PELZO_HOST_SDL
  return openSdlFrontEnd(settings);
#else
  return std::make_unique<TerminalFrontEnd>(settings);
#endif
}

}  // namespace pc::host
