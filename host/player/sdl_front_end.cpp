#include "host/player/sdl_front_end.h"

#include <cstdio>

#include "host/player/run_exit_codes.h"

namespace pc::host {

SdlFrontEnd::SdlFrontEnd(const FrontEndSettings& settings) : settings_(settings) {
  std::string why;
  if (!settings.options.noWindow) {
    window_ = SdlWindow::open(why, {"PELZO", false, settings.err, kExitDisplayLost});
    if (!window_) settings.err("pelzo: no window (" + why + "); going on without one\n");
  }
  audio_ = SdlAudio::open(why);
  if (!audio_) settings.err("pelzo: " + why + "; going on without sound\n");
}

void SdlFrontEnd::attach(const SongRun& run) {
  start_ = std::chrono::steady_clock::now();
  pacer_ = std::make_unique<RealTimePacer>();
  if (window_) {
    window_->attach(run.machine, run.inputs, run.title, settings_.list);
  } else {
    terminal_ = std::make_unique<TerminalKeys>(run.inputs, settings_.options.terminalFd);
    status_ = std::make_unique<StatusLine>(StatusLine::kStdout, run.status);
  }
  arriveInRealTime(run.inputs, *pacer_);
  // The host's work, with the machine between two port accesses: the person's keys, the
  // picture or the status line, and the sound device.
  pacer_->setService([this, &machine = run.machine] {
    if (window_) window_->service();
    if (terminal_) terminal_->service();
    if (status_) status_->service();
    if (audio_) audio_->service(machine.soundBlaster, *pacer_);
  });
  pacer_->setWaiter([this](uint64_t wait_ns) {
    return window_ ? window_->waitForEvent(wait_ns) : terminal_->waitForKey(wait_ns);
  });
}

std::unique_ptr<FrontEnd> openSdlFrontEnd(const FrontEndSettings& settings) {
  return std::make_unique<SdlFrontEnd>(settings);
}

void SdlFrontEnd::detach(const Machine& machine) {
  status_.reset();  // the line is finished before the report
  terminal_.reset();
  if (window_) window_->detach();
  // How the sound device's queue fared, and the machine's clock against the host's over the
  // whole run (a drift shows as a difference that grows with the run).
  if (audio_ && settings_.options.audioReport) {
    const SdlAudio::QueueReport& q = audio_->report();
    const double host_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[512];
    std::snprintf(line, sizeof line,
                  "pelzo: our queue in front of the sound device (SDL's) held %.0f..%.0f ms; "
                  "the device found it empty and played silence %llu times, %.0f ms in all; "
                  "the device's own buffer is %.0f ms (what the sound server does after it is "
                  "not seen here); machine time %.3f s, host time %.3f s\n",
                  q.lowest_ms, q.highest_ms, static_cast<unsigned long long>(q.dry), q.dry_ms,
                  audio_->deviceBuffer_ms(), static_cast<double>(machine.clock.now_ns()) / 1e9,
                  host_s);
    settings_.err(line);
  }
}

}  // namespace pc::host
