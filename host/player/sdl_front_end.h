#pragma once
#include <chrono>
#include <memory>

#include "host/machine/realtime_pacer.h"
#include "host/machine/sdl_audio.h"
#include "host/machine/sdl_window.h"
#include "host/machine/terminal_keys.h"
#include "host/player/front_end.h"
#include "host/player/status_line.h"

namespace pc::host {

// Real time on the desktop: the picture and the keys in a window, the card on the sound device.
// Either may be missing, and the run goes on without it; without a window (or with
// --no-window) the terminal's keys drive the keyboard and the terminal shows a status line.
// The window and the sound device are opened once, for the whole list.
class SdlFrontEnd : public FrontEnd {
 public:
  explicit SdlFrontEnd(const FrontEndSettings& settings);
  void attach(const SongRun& run) override;
  // --audio-report.
  void detach(const Machine& machine) override;
  Pacer& pacer() override { return *pacer_; }
  void rejoinHostTime() override { pacer_->reanchor(); }
  AudioSink* speaker() override { return audio_.get(); }
  bool windowOpen() const override { return window_ != nullptr; }
  bool personLeft() const override { return window_ && window_->closeRequested(); }
  bool displayLost() const override { return window_ && window_->displayLost(); }

 private:
  FrontEndSettings settings_;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<SdlWindow> window_;
  std::unique_ptr<SdlAudio> audio_;
  // One song's: its pacer, and without a window the terminal's keys and status line.
  std::unique_ptr<RealTimePacer> pacer_;
  std::unique_ptr<TerminalKeys> terminal_;
  std::unique_ptr<StatusLine> status_;
};

}  // namespace pc::host
