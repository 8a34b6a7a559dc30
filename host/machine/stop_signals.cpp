#include "host/machine/stop_signals.h"

namespace pc::host {
namespace {
volatile std::sig_atomic_t gPending = 0;

extern "C" void noteStop(int signal) {
  if (gPending == 0) gPending = signal;
}
}  // namespace

StopSignals::StopSignals() {
  struct sigaction sa {};
  sa.sa_handler = noteStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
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

}  // namespace pc::host
