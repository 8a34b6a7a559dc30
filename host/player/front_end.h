#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/machine/realtime_pacer.h"
#include "host/machine/terminal_keys.h"
#include "host/player/host_options.h"
#include "host/player/status_line.h"
#include "platform/machine.h"

namespace pc::host {

// What a front end starts with: one for a whole list of songs.
struct FrontEndSettings {
  const HostOptions& options;
  std::function<void(std::string_view)> err;
  bool list = false;  // more than one song: the window stays on the screen between them
};

// What one song's run gives its front end.
struct SongRun {
  Machine& machine;
  MachineInputs& inputs;  // where the person's keys enter the machine
  std::string title;      // the window's
  // The line a terminal shows while the song plays (nothing before it plays).
  std::function<std::string()> status;
};

// Whom a run is for: nobody (headless, as fast as the machine goes), or a person in real time,
// at the window or the terminal, with the sound device. It paces the machine, may add a sound
// device to the card's sinks and tells when the person has left. One front end serves a whole
// list: each song's machine is attached for its run and detached after it, so the window and
// the sound device stay open from the first song to the last.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void attach(const SongRun&) {}
  // After the program, with the machine still there: the front end's own report.
  virtual void detach(const Machine&) {}
  // How virtual time moves while someone is there.
  virtual Pacer& pacer() = 0;
  // The machine ran unpaced for a while: from its present on, the pacer holds it to the host's
  // clock again, rather than waiting for the host to reach where it got.
  virtual void rejoinHostTime() {}
  // The sound device the card plays on, if there is one.
  virtual AudioSink* speaker() { return nullptr; }
  // A window is open, so someone can answer a wait for a key.
  virtual bool windowOpen() const { return false; }
  // The person has left (closed the window): from now on nobody watches or listens.
  virtual bool personLeft() const { return false; }
  // The person was left: the display went away, and the window with it (kExitDisplayLost).
  virtual bool displayLost() const { return false; }
};

// Real time in the terminal, without SDL: the terminal's keys drive the keyboard; no window,
// no sound device.
class TerminalFrontEnd : public FrontEnd {
 public:
  explicit TerminalFrontEnd(const FrontEndSettings& settings) : settings_(settings) {}
  void attach(const SongRun& run) override;
  void detach(const Machine&) override;
  Pacer& pacer() override { return *pacer_; }
  void rejoinHostTime() override { pacer_->reanchor(); }

 private:
  FrontEndSettings settings_;
  std::unique_ptr<RealTimePacer> pacer_;
  std::unique_ptr<TerminalKeys> terminal_;
  std::unique_ptr<StatusLine> status_;
};

// Ties the inputs to a real-time pacer: a key arriving now gets the time the host's clock has
// reached.
void arriveInRealTime(MachineInputs& inputs, const RealTimePacer& pacer);

// Real time on the desktop, with SDL's window and sound device (in builds with SDL only).
std::unique_ptr<FrontEnd> openSdlFrontEnd(const FrontEndSettings& settings);

// The front end the options ask for, with what this build and the host offer.
std::unique_ptr<FrontEnd> openFrontEnd(const FrontEndSettings& settings);

}  // namespace pc::host
