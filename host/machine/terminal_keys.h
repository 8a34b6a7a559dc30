#pragma once
#include <termios.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/machine/key_script.h"
#include "host/machine/stop_signals.h"

namespace pc {
class Machine;
}

namespace pc::host {

// Turns what a terminal sends into PC key presses and releases. A terminal sends no releases,
// only the key's sequence again and again while it is held: a key counts as released once its
// repeats stop, kReleaseGap_ns after the last one. Understood: Escape, 1-4, T, O, P, Enter,
// the arrows, Home, F1-F10 and Shift+F1-F10 (xterm's and the Linux console's sequences), the
// keypad's + and - and the main keys + and -, and the host's list keys Ctrl+N, Ctrl+P and
// Ctrl+Q (as host commands). Everything else is ignored.
class TerminalKeyDecoder {
 public:
  // A little more than the delay before a terminal starts repeating a held key.
  static constexpr uint64_t kReleaseGap_ns = 600'000'000;

  // The bytes read at `now_ns`; gives the events they cause, in order.
  std::vector<KeyEvent> feed(const std::string& bytes, uint64_t now_ns);
  // The releases due by `now_ns`.
  std::vector<KeyEvent> tick(uint64_t now_ns);
  // Releases every key still held (the end of the run).
  std::vector<KeyEvent> releaseAll(uint64_t now_ns);

 private:
  void seen(ScanKey key, bool shift, uint64_t now_ns, std::vector<KeyEvent>& out);
  std::string pending_;
  std::map<ScanKey, uint64_t> held_;  // key -> when it was last seen
};

// The keys of the terminal on `fd` drive the machine's keyboard during a real-time run without
// a window: the host calls service() often, and each key enters the machine as an input at the
// time it arrived. The terminal is in raw mode (no line editing, no echo; Ctrl+C, Ctrl+\ and
// Ctrl+Z still signal) from construction to destruction only, so every way out of the run that
// unwinds puts it back, and so does a signal that ends the process (StopSignals). Ctrl+Z (SIGTSTP)
// puts it back while the process is stopped; once it goes on in the foreground, raw mode comes
// back, and the machine catches up with the host's clock. Does nothing when `fd` is no terminal.
class TerminalKeys {
 public:
  TerminalKeys(MachineInputs& inputs, int fd);
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;
  ~TerminalKeys();
  bool active() const { return raw_; }
  // The terminal to wait on for keys; -1 when it is not in use.
  int fd() const { return raw_ ? fd_ : -1; }
  // Reads what the terminal sent, and lets go of keys whose repeats have stopped.
  void service();
  // Waits up to `wait_ns` for the terminal to send something; true when it did.
  bool waitForKey(uint64_t wait_ns);

 private:
  void hand(const std::vector<KeyEvent>& events);
  // Raw mode, when the process is in the terminal's foreground.
  bool takeTerminal();
  // Ctrl+Z: the terminal as it was, the process stopped until it goes on.
  void suspend();

  MachineInputs& inputs_;
  int fd_;
  TerminalKeyDecoder decoder_;
  termios saved_{};
  bool raw_ = false;
  bool suspended_ = false;  // stopped by Ctrl+Z and not yet back in raw mode
  std::unique_ptr<SuspendSignal> suspendSignal_;
};

}  // namespace pc::host
