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

TerminalFrontEnd::TerminalFrontEnd(Machine& machine, const FrontEndSettings& settings)
    : terminal_(machine, settings.options.terminalFd, settings.onKey) {}

std::unique_ptr<FrontEnd> openFrontEnd(Machine& machine, const FrontEndSettings& settings) {
  if (settings.options.headless) return std::make_unique<HeadlessFrontEnd>();
#if PELZO_HOST_SDL
  return openSdlFrontEnd(machine, settings);
#else
  return std::make_unique<TerminalFrontEnd>(machine, settings);
#endif
}

}  // namespace pc::host
