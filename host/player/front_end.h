#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/machine/realtime_pacer.h"
#include "host/machine/terminal_keys.h"
#include "host/player/host_options.h"
#include "platform/machine.h"

namespace pc::host {

// What one song of a list hands on to the next.
struct ListState {
  bool fullscreen = false;
};

// What a front end starts with.
struct FrontEndSettings {
  const HostOptions& options;
  std::string title;  // the window's
  bool fullscreen = false;
  std::function<void(std::string_view)> err;
  MachineInputs& inputs;  // where the person's keys enter the machine
};

// Whom a run is for: nobody (headless, as fast as the machine goes), or a person in real time,
// at the window or the terminal, with the sound device. It paces the machine, may add a sound
// device to the card's sinks and tells when the person has left.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // How virtual time moves while someone is there.
  virtual Pacer& pacer() = 0;
  // The sound device the card plays on, if there is one.
  virtual AudioSink* speaker() { return nullptr; }
  // A window is open, so someone can answer a wait for a key.
  virtual bool windowOpen() const { return false; }
  // The person has left (closed the window): from now on nobody watches or listens.
  virtual bool personLeft() const { return false; }
  // After the program, with the machine still there: the front end's own report and what the
  // next song of a list keeps.
  virtual void finish(const Machine&, ListState&) {}
};

// Real time in the terminal, without SDL: the terminal's keys drive the keyboard; no window,
// no sound device.
class TerminalFrontEnd : public FrontEnd {
 public:
  explicit TerminalFrontEnd(const FrontEndSettings& settings);
  Pacer& pacer() override { return pacer_; }

 private:
  RealTimePacer pacer_;
  TerminalKeys terminal_;
};

// Ties the inputs to a real-time pacer: a key arriving now gets the time the host's clock has
// reached.
void arriveInRealTime(MachineInputs& inputs, const RealTimePacer& pacer);

// Real time on the desktop, with SDL's window and sound device (in builds with SDL only).
std::unique_ptr<FrontEnd> openSdlFrontEnd(Machine& machine, const FrontEndSettings& settings);

// The front end the options ask for, with what this build and the host offer.
std::unique_ptr<FrontEnd> openFrontEnd(Machine& machine, const FrontEndSettings& settings);

}  // namespace pc::host
