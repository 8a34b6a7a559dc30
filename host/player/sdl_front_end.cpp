#include "host/player/sdl_front_end.h"

#include <cstdio>

namespace pc::host {

SdlFrontEnd::SdlFrontEnd(Machine& machine, const FrontEndSettings& settings) : settings_(settings) {
  std::string why;
  if (!settings.options.noWindow) {
    window_ = SdlWindow::open(machine, settings.inputs, why,
                              {settings.title, settings.fullscreen, settings.err});
    if (!window_) settings.err("pelzo: no window (" + why + "); going on without one\n");
  }
  audio_ = SdlAudio::open(why);
  if (!audio_) settings.err("pelzo: " + why + "; going on without sound\n");
  if (!window_)
    terminal_ = std::make_unique<TerminalKeys>(settings.inputs, settings.options.terminalFd);
  arriveInRealTime(settings.inputs, pacer_);
  // The host's work, with the machine between two port accesses: the person's keys, the
  // picture and the sound device.
  pacer_.setService([this, &machine] {
    if (window_) window_->service();
    if (terminal_) terminal_->service();
    if (audio_) audio_->service(machine.soundBlaster, pacer_);
  });
  pacer_.setWaiter([this](uint64_t wait_ns) {
    return window_ ? window_->waitForEvent(wait_ns) : terminal_->waitForKey(wait_ns);
  });
}

std::unique_ptr<FrontEnd> openSdlFrontEnd(Machine& machine, const FrontEndSettings& settings) {
  return std::make_unique<SdlFrontEnd>(machine, settings);
}

void SdlFrontEnd::finish(const Machine& machine, ListState& list) {
  // How the sound device's queue fared, and the machine's clock against the host's over the
  // whole run (a drift shows as a difference that grows with the run).
  if (audio_ && settings_.options.audioReport) {
    const SdlAudio::QueueReport& q = audio_->report();
    const double host_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[256];
    std::snprintf(line, sizeof line,
                  "pelzo: sound queue %.0f..%.0f ms, ran dry %llu times for %.0f ms in all; "
                  "machine time %.3f s, host time %.3f s\n",
                  q.lowest_ms, q.highest_ms, static_cast<unsigned long long>(q.dry), q.dry_ms,
                  machine.clock.now_ns() / 1e9, host_s);
    settings_.err(line);
  }
  if (window_) list.fullscreen = window_->fullscreen();
}

}  // namespace pc::host
