#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace pc {
class Machine;
}

namespace pc::host {

// One scripted key event at a virtual time.
struct KeyEvent {
  uint64_t time_ns = 0;
  ScanKey key;
  bool press = true;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct KeyScriptResult {
  std::optional<std::vector<KeyEvent>> events;  // in time order
  std::string error;                            // one line, when events is empty
};

constexpr uint64_t kTapLength_ns = 50'000'000;  // a bare key name: press, release 50 ms later

// Parses "2.5:RIGHT+ 4:RIGHT- 10:ESC": whitespace-separated SECONDS:KEY items, KEY a name
// with "+" (press), "-" (release) or nothing (press and release). Names are case-blind.
KeyScriptResult parseKeyScript(const std::string& script);

// The scan code of a key name (ESC, F1, LEFT, KPPLUS, A, 7, SPACE, ...), if there is one.
std::optional<ScanKey> keyByName(const std::string& name);
// The names, for the help text.
std::string keyNameList();

// Plays a script on a machine's keyboard at its virtual times. With `autoEnter` (headless
// runs), a program that waits for a key at the BIOS once the script is used up gets Enter a
// virtual second later, so a run without a window always ends.
class KeyScriptPlayer {
 public:
  static constexpr uint64_t kAutoEnterDelay_ns = 1'000'000'000;
  KeyScriptPlayer(Machine& machine, std::vector<KeyEvent> events, bool autoEnter);
  size_t eventsLeft() const { return left_; }

 private:
  void keyWait();
  Machine& machine_;
  size_t left_ = 0;
  bool enterPending_ = false;
};

}  // namespace pc::host
