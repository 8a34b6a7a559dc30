#pragma once
#include <chrono>
#include <memory>

#include "host/machine/realtime_pacer.h"
#include "host/machine/sdl_audio.h"
#include "host/machine/sdl_window.h"
#include "host/machine/terminal_keys.h"
#include "host/player/front_end.h"

namespace pc::host {

// Real time on the desktop: the picture and the keys in a window, the card on the sound device.
// Either may be missing, and the run goes on without it; without a window (or with
// --no-window) the terminal's keys drive the keyboard.
class SdlFrontEnd : public FrontEnd {
 public:
  SdlFrontEnd(Machine& machine, const FrontEndSettings& settings);
  Pacer& pacer() override { return pacer_; }
  AudioSink* speaker() override { return audio_.get(); }
  bool windowOpen() const override { return window_ != nullptr; }
  bool personLeft() const override { return window_ && window_->closeRequested(); }
  // --audio-report, and the window's full screen for the next song.
  void finish(const Machine& machine, ListState& list) override;

 private:
  const FrontEndSettings& settings_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  RealTimePacer pacer_;
  std::unique_ptr<SdlWindow> window_;
  std::unique_ptr<SdlAudio> audio_;
  std::unique_ptr<TerminalKeys> terminal_;
};

}  // namespace pc::host
