#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/machine/capture_file.h"
#include "platform/keyboard.h"

namespace pc {
class Machine;
}

namespace pc::host {

// The host's own keys for a list of runs (Ctrl+N, Ctrl+P, Ctrl+Q): they never reach the
// machine; the front end that runs the list ends the run and goes on as asked.
enum class HostCommand : uint8_t { kNone, kNext, kPrevious, kQuit };

// One input at a virtual time: a key pressed or released, the stop of the run by a signal
// (Ctrl+C, kill), or a host command, which ends the run from outside; a record keeps the last
// two as well, so that its replay ends the same way.
struct KeyEvent {
  uint64_t time_ns = 0;
  ScanKey key;
  bool press = true;
  int stopSignal = 0;  // not 0: no key, but the run stopped by this signal
  HostCommand command = HostCommand::kNone;
  // Played from a key script, not pressed now: a script's list keys end a song where the
  // session it was recorded from ended it (runner.cpp).
  bool scripted = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A comment line of a script in the form "# NAME: VALUE": what a record says of its run.
struct ScriptNote {
  std::string name, value;
  friend bool operator==(const ScriptNote&, const ScriptNote&) = default;
};

constexpr uint64_t kTapLength_ns = 50'000'000;  // a bare key name: press, release 50 ms later

// A script's events in time order, kept in eight bytes an item (a tap is one item, its release
// made when it is read) and shared by the copies: a long record costs a few times its file's
// size, once, however many songs play it.
class KeyScript {
 public:
  // The latest time an event keeps (about 13 days, past any a script can give); a later one is
  // kept as this.
  static constexpr uint64_t kLatest_ns = (uint64_t{1} << 50) - 1;

  KeyScript() = default;
  // The events, put in time order; events at the same time keep their order.
  KeyScript(const std::vector<KeyEvent>& events);  // NOLINT(google-explicit-constructor)
  // The number of events, a tap's press and release two.
  size_t size() const { return events_; }
  bool empty() const { return events_ == 0; }
  KeyEvent front() const { return *Reader(*this).next(); }  // of a script that is not empty
  std::vector<KeyEvent> events() const;
  friend bool operator==(const KeyScript& a, const KeyScript& b);

  // Makes a script an item at a time, in room for `most` items taken at once.
  class Builder {
   public:
    explicit Builder(size_t most) { packed_.reserve(most); }
    void add(const KeyEvent& event) { packed_.push_back(pack(event)); }
    // A key pressed at `time_ns` and released kTapLength_ns later.
    void addTap(uint64_t time_ns, ScanKey key);
    KeyScript done();

   private:
    std::vector<uint64_t> packed_;
  };

  // The events one after another, in time order; at the same time a tap's release comes before
  // the next item, as it came before it in the script.
  class Reader {
   public:
    explicit Reader(const KeyScript& script) : script_(script) {}
    std::optional<KeyEvent> next();

   private:
    const KeyScript& script_;
    size_t item_ = 0;     // the next item
    size_t release_ = 0;  // the first tap whose release has not been read
  };

 private:
  explicit KeyScript(std::vector<uint64_t> packed);
  static uint64_t pack(const KeyEvent& event);
  std::shared_ptr<const std::vector<uint64_t>> packed_;
  size_t events_ = 0;
};

struct KeyScriptResult {
  std::optional<KeyScript> events;  // in time order
  std::string error;                // one line, when events is empty
  std::vector<ScriptNote> notes;    // in the order of the script
};

// The note a key record ends with: the virtual time at which its run ended.
inline constexpr const char* kEndNote = "end";

// Parses "2.5:RIGHT+ 4:RIGHT- 10:ESC": whitespace-separated SECONDS:KEY items, KEY a name
// with "+" (press), "-" (release) or nothing (press and release), the name of a signal that
// stops a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT: stop_signals.h), the run's stop by that
// signal, or CTRL+N, CTRL+P or CTRL+Q, the host's list keys. Names are case-blind. A "#" that
// begins a word begins a comment, to the end of its line; a line "# NAME: VALUE" is a note.
KeyScriptResult parseKeyScript(const std::string& script);
// Text from outside for a message or a note, on one line: at most `most` of its bytes, each
// byte other than printable ASCII as \xNN, and "..." where it was cut.
std::string escapedExcerpt(std::string_view text, size_t most);
// A script's time, "12.5" or "12.500000000", in nanoseconds; and back, with nine decimals.
std::optional<uint64_t> parseScriptTime(std::string_view text);
std::string formatScriptTime(uint64_t time_ns);

// The scan code of a key name (ESC, F1, LEFT, KPPLUS, A, 7, SPACE, ...), if there is one.
// Any other key is named by its make code in hex: SC1D, and SCE01D with the E0h prefix.
std::optional<ScanKey> keyByName(const std::string& name);
// The name of a key, as keyByName takes it.
std::string keyName(ScanKey key);
// One event as a script item: "12.500000000:RIGHT+" (press), "...:RIGHT-" (release) or
// "...:SIGINT" (a stop).
std::string formatKeyEvent(const KeyEvent& event);
// The names, for the help text.
std::string keyNameList();

// Everything from outside the machine enters here, as an input event at a defined virtual
// time that is never before the machine's present: the keys of the window and the terminal,
// the Escape taps of a closed window, a script's keys, the automatic key at the end, and the
// stop by a signal. Each is handed to the recorder when it happens, with its time, so that the
// record, played back as a script, gives the same run.
class MachineInputs {
 public:
  explicit MachineInputs(Machine& machine) : machine_(machine) {}
  MachineInputs(const MachineInputs&) = delete;
  MachineInputs& operator=(const MachineInputs&) = delete;

  void setRecorder(std::function<void(const KeyEvent&)> recorder) {
    recorder_ = std::move(recorder);
  }
  // Where the host's clock stands in virtual time, when a real-time pacer ties the two;
  // without it an input arriving now belongs just after the machine's present.
  void setHostTime(std::function<uint64_t()> hostVirtual_ns) {
    hostVirtual_ns_ = std::move(hostVirtual_ns);
  }
  // The time an input arriving now gets: after the machine's present, at the host's clock,
  // and never before the input that came before it.
  uint64_t arrival_ns();
  // An input at its own time (a script's), or just after the present if that has passed;
  // `before` runs just before it acts.
  void schedule(const KeyEvent& event, std::function<void()> before = {});
  // An input arriving now.
  void key(ScanKey key, bool press) { schedule({arrival_ns(), key, press}); }
  void stop(int signal) { schedule({arrival_ns(), {}, true, signal}); }
  void command(HostCommand command) { schedule({arrival_ns(), {}, true, 0, command}); }
  // Who acts on host commands (the event's `command`); without one they do nothing.
  void setCommandHandler(std::function<void(const KeyEvent&)> handler) {
    commandHandler_ = std::move(handler);
  }
  // Escape tapped now and again every `interval_ns` for as long as the machine runs.
  void tapEscapeEvery(uint64_t interval_ns);
  // From `time_ns` on, keys no longer reach the machine and are not recorded; a stop still
  // does. The end of --limit, which no key may put off.
  void closeAt(uint64_t time_ns) { closedFrom_ns_ = time_ns; }

 private:
  void apply(const KeyEvent& event);
  void tapEscapeFrom(uint64_t at_ns, uint64_t interval_ns);

  Machine& machine_;
  std::function<void(const KeyEvent&)> recorder_;
  std::function<uint64_t()> hostVirtual_ns_;
  std::function<void(const KeyEvent&)> commandHandler_;
  uint64_t lastArrival_ns_ = 0;
  uint64_t closedFrom_ns_ = UINT64_MAX;
};

// Plays a script through a machine's inputs at its virtual times, one event at a time: each is
// scheduled when the one before it acts, so a long script holds no clock events ahead of its
// time. With an auto-Enter delay, a program that waits for a key at the BIOS once the script is
// used up gets Enter that long after the wait began: a run without a window (a virtual second)
// or a song that is not the last of a list (three seconds) so ends its wait by itself.
class KeyScriptPlayer {
 public:
  static constexpr uint64_t kAutoEnterDelay_ns = 1'000'000'000;
  KeyScriptPlayer(MachineInputs& inputs, Machine& machine, KeyScript script,
                  std::optional<uint64_t> autoEnterDelay_ns);
  // With inputs of its own, which record nothing.
  KeyScriptPlayer(Machine& machine, KeyScript script, bool autoEnter);

 private:
  void start(std::optional<uint64_t> autoEnterDelay_ns);
  void scheduleNext();
  void keyWait();
  std::unique_ptr<MachineInputs> ownInputs_;
  MachineInputs& inputs_;
  Machine& machine_;
  KeyScript script_;
  KeyScript::Reader reader_{script_};
  size_t left_ = 0;
  uint64_t autoEnterDelay_ns_ = kAutoEnterDelay_ns;
  bool enterPending_ = false;
};

// Writes the keys a person presses during a run, with their virtual times, as a script that
// --keys=@FILE plays back: one item a line, in a capture file (capture_file.h), after the
// comment lines `head` (which say what run it is) and before a last note of the run's end.
class KeyRecorder {
 public:
  bool open(const std::string& path, const std::string& head = {});
  void record(const KeyEvent& event);
  // The run ended at this virtual time: the note kEndNote.
  void end(uint64_t time_ns);
  // Finishes the file and gives it its name; false when it could not be written in full.
  bool close() { return file_.commit(); }
  // Leaves the file unwritten: the name stays as it was.
  void discard() { file_.discard(); }
  // Why the file could not be created or written in full.
  const std::string& error() const { return file_.error(); }

 private:
  CaptureFile file_;
};

// Taps Escape (pressed, released 50 ms later) at `first_ns` of virtual time and again every
// `interval_ns` for as long as the machine runs: a pause or an unfinished wait swallows a tap,
// a later one gets through. These taps belong to the run's own options (--limit), the same in a
// live run and in its replay, so they are device events, not inputs, and no record keeps them;
// MachineInputs::tapEscapeEvery is the recorded kind, for a window that was closed.
void tapEscapeEvery(Machine& machine, uint64_t first_ns, uint64_t interval_ns);

}  // namespace pc::host
