#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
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
// Any other key is named by its make code in hex: SC1D, and SCE01D with the E0h prefix.
std::optional<ScanKey> keyByName(const std::string& name);
// The name of a key, as keyByName takes it.
std::string keyName(ScanKey key);
// One event as a script item: "12.500000000:RIGHT+" (press) or "...:RIGHT-" (release).
std::string formatKeyEvent(const KeyEvent& event);
// The names, for the help text.
std::string keyNameList();

// Plays a script on a machine's keyboard at its virtual times. With an auto-Enter delay, a
// program that waits for a key at the BIOS once the script is used up gets Enter that long
// after the wait began: a run without a window (a virtual second) or a song that is not the
// last of a list (three seconds) so ends its wait by itself.
class KeyScriptPlayer {
 public:
  static constexpr uint64_t kAutoEnterDelay_ns = 1'000'000'000;
  KeyScriptPlayer(Machine& machine, std::vector<KeyEvent> events,
                  std::optional<uint64_t> autoEnterDelay_ns);
  KeyScriptPlayer(Machine& machine, std::vector<KeyEvent> events, bool autoEnter)
      : KeyScriptPlayer(machine, std::move(events),
                        autoEnter ? std::optional<uint64_t>(kAutoEnterDelay_ns) : std::nullopt) {}
  size_t eventsLeft() const { return left_; }
  // Sees every scripted event as it is played.
  void setObserver(std::function<void(const KeyEvent&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  void keyWait();
  Machine& machine_;
  std::function<void(const KeyEvent&)> observer_;
  size_t left_ = 0;
  uint64_t autoEnterDelay_ns_ = kAutoEnterDelay_ns;
  bool enterPending_ = false;
};

// Writes the keys a person presses during a run, with their virtual times, as a script that
// --keys=@FILE plays back: one item a line.
class KeyRecorder {
 public:
  bool open(const std::string& path);
  void record(const KeyEvent& event);
  // False when the file could not be written in full.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Taps Escape (pressed, released 50 ms later) at `first_ns` of virtual time and again every
// `interval_ns` for as long as the machine runs: a pause or an unfinished wait swallows a tap,
// a later one gets through.
void tapEscapeEvery(Machine& machine, uint64_t first_ns, uint64_t interval_ns);

}  // namespace pc::host
