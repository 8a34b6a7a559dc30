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
  inputs.setHostTime([&pacer] { return pacer.hostVirtual_ns(); });
}

TerminalFrontEnd::TerminalFrontEnd(const FrontEndSettings& settings)
    : terminal_(settings.inputs, settings.options.terminalFd) {
  arriveInRealTime(settings.inputs, pacer_);
  pacer_.setService([this] { terminal_.service(); });
  pacer_.setWaiter([this](uint64_t wait_ns) { return terminal_.waitForKey(wait_ns); });
}

std::unique_ptr<FrontEnd> openFrontEnd(Machine& machine, const FrontEndSettings& settings) {
  if (settings.options.headless) return std::make_unique<HeadlessFrontEnd>();
#if PELZO_HOST_SDL
  return openSdlFrontEnd(machine, settings);
#else
  (void)machine;
  return std::make_unique<TerminalFrontEnd>(settings);
#endif
}

}  // namespace pc::host
