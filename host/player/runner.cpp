#include "host/player/runner.h"

#include <unistd.h>

#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "host/machine/key_script.h"
#include "host/machine/sink_fan.h"
#include "host/machine/stop_signals.h"
#include "host/player/captures.h"
#include "host/player/front_end.h"
#include "host/player/host_files.h"
#include "host/player/record_header.h"
#include "host/player/run_exit_codes.h"
#include "host/player/song_list.h"
#include "host/player/status_line.h"
#include "platform/fault.h"
#include "program/session/options.h"
#include "program/session/program.h"

namespace pc::host {

std::string dosProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir = ".";
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    dir = exe.substr(0, exe.find_last_of('/'));
  }
  std::string path = dir + "/PELZO.EXE";
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

namespace {
uint32_t hostTimeOfDay_s() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}
}  // namespace

MachineConfig machineConfig(const HostOptions& options, const std::vector<std::string>& words) {
  MachineConfig config;
  config.programPath = dosProgramPath();
  config.words = words;
  config.conventionalKb = options.conventionalKb;
  config.xms = options.xms;
  config.umbKb = options.umbKb;
  // A headless run is deterministic, so its clock does not come from the host either.
  config.rtcStart_s = options.rtc_s ? *options.rtc_s : options.headless ? 0 : hostTimeOfDay_s();
  config.soundBlaster = options.soundBlaster;
  return config;
}

namespace {
// One song of a list, and where a run reports.
struct Song {
  const HostOptions& options;
  const std::vector<std::string>& words;
  const RecordedRun& run;  // what decides its run, as a key record's header says it
  bool last = true;
  std::string place;        // " (3/22)" in a list, for the window's title
  bool quickStart = false;  // a later turn of a list: no wait in real time before its sound
};
struct Io {
  const Report& out;
  const Report& err;
  const std::function<void(Machine&)>& setUp;
};

// How one song of a list ended; its exit code is set where it is decided.
struct SongEnd {
  int code;
  bool endList = false;  // the window was closed or a signal came: the rest of the list is off
  HostCommand move = HostCommand::kNone;  // the host's list key that ended the song, if any
};

// On the end screen of a song that is not the last of a list, the wait for a key ends by
// itself after this long, so the list goes on unattended.
constexpr uint64_t kNextSongDelay_ns = 3'000'000'000;

// The window's title: "PELZO - " and the module's file name as the user gave it, without a
// ".mod", and in a list the song's place in it.
std::string windowTitle(const Song& song) {
  std::string name;
  for (const std::string& w : song.words)
    if (isSongWord(w)) name = w.substr(w.find_last_of('\\') + 1);
  if (name.size() > 4 && pelzo::upperCase(name.substr(name.size() - 4)) == ".MOD")
    name.resize(name.size() - 4);
  return (name.empty() ? "PELZO" : "PELZO - " + name) + song.place;
}

void reportFault(const Report& err, const EmulationFault& fault) {
  err(std::string("pelzo: emulation fault: ") + fault.what() + "\n");
}

// DOS on the host: the program's output, the runner's notes, the user's own settings and a
// module file named the Linux way or too long for the program, under the program's names.
// Gives the settings file made for the run, if the user's had LF line ends.
std::unique_ptr<MemoryFile> connectDos(Machine& machine, const Song& song, const Io& io) {
  const std::vector<std::string>& words = song.words;
  machine.dos.setOutput(io.out);
  machine.dos.setNotes(io.err);
  for (const auto& [dosName, hostPath] : song.options.hostNames)
    machine.dos.mapName(dosName, hostPath);
  const std::string settingsName = pelzo::settingsFileName(machine.dos.programPath());
  if (auto settings = userSettingsFile()) machine.dos.mapName(settingsName, *settings);
  if (auto module = mapModuleName(machine.dos, words))
    if (auto warning = moduleFileWarning(*module)) io.err(*warning + "; trying it anyway\n");
  return mapSettingsWithCrLf(machine.dos, settingsName, io.err);
}

// The Escape taps of --limit, so that a song that never ends by itself (a backward jump, /L)
// still ends.
void tapAtLimit(Machine& machine, const HostOptions& options) {
  if (auto limit = runLimit_ns(options)) tapEscapeEvery(machine, *limit, 1'000'000'000ull);
}

// When nobody can answer a wait for a key, Enter answers it: without a window after a second,
// and in a list the end screen of a song that is not the last moves on by itself.
std::optional<uint64_t> autoEnterDelay(const Song& song, const FrontEnd& front) {
  if (!front.windowOpen()) return KeyScriptPlayer::kAutoEnterDelay_ns;
  if (!song.last) return kNextSongDelay_ns;
  return std::nullopt;
}

// Where a list key moves the list. A script's Ctrl+P ends the song where the session it was
// recorded from ended it, and the list goes on: every song plays the script from its start, so
// going back would meet the same Ctrl+P again, and again.
HostCommand listMove(const KeyEvent& event) {
  if (event.scripted && event.command == HostCommand::kPrevious) return HostCommand::kNext;
  return event.command;
}

// The captures tied to the song's machine for its run, let go of it on every way out.
class AttachedCaptures {
 public:
  AttachedCaptures(Captures& captures, Machine& machine, SinkFan& sinks)
      : captures_(captures), attached_(captures.attach(machine, sinks)) {}
  AttachedCaptures(const AttachedCaptures&) = delete;
  AttachedCaptures& operator=(const AttachedCaptures&) = delete;
  ~AttachedCaptures() { captures_.release(); }
  bool attached() const { return attached_; }

 private:
  Captures& captures_;
  bool attached_;
};

// Where the song's inputs enter its machine: every input is recorded as it happens, none gets
// in from the limit on (so none can keep the run going), and a list key ends the song from the
// host's side, at the virtual time it came: the program is ended as a stop ends it (its
// termination hooks put the machine back), with no end screen.
class SongInputs {
 public:
  SongInputs(Machine& machine, const HostOptions& options, Captures& captures) : inputs_(machine) {
    inputs_.setRecorder([&captures](const KeyEvent& e) { captures.recordInput(e); });
    if (auto limit = runLimit_ns(options)) inputs_.closeAt(*limit);
    inputs_.setCommandHandler([this, &machine](const KeyEvent& event) {
      if (move_ != HostCommand::kNone) return;
      move_ = listMove(event);
      machine.dos.terminate(pelzo::kExitNormal);
    });
  }
  SongInputs(const SongInputs&) = delete;
  SongInputs& operator=(const SongInputs&) = delete;
  MachineInputs& inputs() { return inputs_; }
  // The host's list key that ended the song, if any.
  HostCommand move() const { return move_; }

 private:
  MachineInputs inputs_;
  HostCommand move_ = HostCommand::kNone;
};

// The front end attached to the song's machine for its run, with its sound device among the
// card's sinks; detached on every way out.
class AttachedFrontEnd {
 public:
  AttachedFrontEnd(FrontEnd& front, const SongRun& run, SinkFan& sinks)
      : front_(front), machine_(run.machine) {
    front.attach(run);
    if (AudioSink* speaker = front.speaker()) sinks.add(speaker);
  }
  AttachedFrontEnd(const AttachedFrontEnd&) = delete;
  AttachedFrontEnd& operator=(const AttachedFrontEnd&) = delete;
  ~AttachedFrontEnd() { front_.detach(machine_); }

 private:
  FrontEnd& front_;
  const Machine& machine_;
};

// In a list, the quiet between two songs passes at full speed: the machine runs unpaced from
// the end of a song's sound (when another song follows) and, in every turn after the first,
// until its first sound. The end screen, the next console report and the playback screen's
// build pass at once and the window holds the last picture it showed. In any song, the time
// before the first sound in a graphics mode (the playback screen being built, after the console
// report's readable seconds in text mode) passes at once too, the window holding the report.
// Virtual time moves as it always does, so a record of the run replays exactly. The card is quiet
// once it has played no block for a while (the moment between two blocks is no quiet); a skip ends
// with the card's next block, or after a bounded stretch of virtual time, so a song that never
// sounds is still played in real time.
class QuietSkip {
 public:
  static constexpr uint64_t kQuietBeforeSkip_ns = 50'000'000;
  static constexpr uint64_t kLongestSkip_ns = 15'000'000'000;

  QuietSkip(bool beforeSound, bool afterSound)
      : beforeSound_(beforeSound), afterSound_(afterSound) {}
  // Whether the machine runs unpaced at `now_ns`, with the card playing or not and the screen
  // in a graphics mode or not.
  bool skipping(uint64_t now_ns, bool playing, bool graphics) {
    const bool skip = !playing && !spent_ && quiet(now_ns, graphics);
    if (playing) {
      heard_ = true;
      lastSound_ns_ = now_ns;
    }
    if (skip && !skipping_) skipStart_ns_ = now_ns;
    if (skip && now_ns - skipStart_ns_ >= kLongestSkip_ns) spent_ = true;
    skipping_ = skip && !spent_;
    return skipping_;
  }

 private:
  bool quiet(uint64_t now_ns, bool graphics) const {
    if (!heard_) return beforeSound_ || graphics;
    return afterSound_ && now_ns - lastSound_ns_ >= kQuietBeforeSkip_ns;
  }

  bool beforeSound_, afterSound_;
  bool heard_ = false, skipping_ = false, spent_ = false;
  uint64_t lastSound_ns_ = 0, skipStart_ns_ = 0;
};

// How the song's machine keeps time and where its card plays: the front end's pacer, watched
// between two port accesses, with the video's in front of it; the card into `sinks`. Once the
// person has left, the program's own way out (the card's last block, the end screen, its wait
// for a key) runs as fast as it can, unheard; a signal stops the run as an input, so a record of
// the run ends the same way. In a list the quiet between songs is skipped (QuietSkip).
class SongPacing {
 public:
  SongPacing(Machine& machine, FrontEnd& front, SinkFan& sinks, MachineInputs& inputs,
             Captures& captures, QuietSkip quiet)
      : machine_(machine),
        quiet_(quiet),
        watched_(front.pacer(), [this, &front, &sinks, &inputs] { watch(front, sinks, inputs); }) {
    machine.cpu.setPacer(&captures.pacer(watched_));
    machine.soundBlaster.setSink(&sinks);
    pace(front);
  }
  SongPacing(const SongPacing&) = delete;
  SongPacing& operator=(const SongPacing&) = delete;
  ~SongPacing() { machine_.soundBlaster.setSink(nullptr); }

 private:
  void watch(FrontEnd& front, SinkFan& sinks, MachineInputs& inputs) {
    if (!hurrying_ && front.personLeft()) {
      hurrying_ = true;
      sinks.remove(front.speaker());
      watched_.setInner(hurried_);
    }
    if (!hurrying_) pace(front);
    const int signal = StopSignals::pending();
    if (signal == 0 || stopping_) return;
    stopping_ = true;
    inputs.stop(signal);
  }
  // Unpaced through the quiet between two songs; back in step with the host's clock after it.
  void pace(FrontEnd& front) {
    const bool skip = quiet_.skipping(machine_.clock.now_ns(), machine_.soundBlaster.playing(),
                                      machine_.vga.graphicsMode());
    if (skip == skipping_) return;
    skipping_ = skip;
    if (skip) {
      watched_.setInner(hurried_);
    } else {
      front.rejoinHostTime();
      watched_.setInner(front.pacer());
    }
  }

  Machine& machine_;
  DeterministicPacer hurried_;
  QuietSkip quiet_;
  bool hurrying_ = false, stopping_ = false, skipping_ = false;
  WatchedPacer watched_;
};

// How the program's run on the machine ended: its own code, or kExitEmulationFault when the
// machine had to stop it, and the machine's time then.
struct ProgramEnd {
  int code;
  uint64_t at_ns;
};

// The program's run on the machine. Then the card's last bytes reach the sinks and the captures
// take what is left of the run.
ProgramEnd runProgram(Machine& machine, std::optional<pelzo::Program>& program, Captures& captures,
                      const Report& err) {
  program.emplace(machine);
  captures.follow(*program);
  const int code = [&] {
    try {
      return machine.run([&] { program->main(); });
    } catch (const EmulationFault& fault) {
      reportFault(err, fault);  // the captures are still finished
      return kExitEmulationFault;
    }
  }();
  const uint64_t ended_ns = machine.clock.now_ns();
  machine.soundBlaster.catchUp();  // the bytes of a block cut short by the end of the run
  machine.soundBlaster.setSink(nullptr);
  captures.detach(*program);
  return {code, ended_ns};
}

// Runs the program on a machine for a front end, with the captures: the steps in their order,
// each undone on every way out in the opposite one.
SongEnd playSong(Machine& machine, const Song& song, Captures& captures, FrontEnd& front,
                 const Io& io) {
  const std::unique_ptr<MemoryFile> settingsFile = connectDos(machine, song, io);
  tapAtLimit(machine, song.options);
  SinkFan sinks;
  const AttachedCaptures attached(captures, machine, sinks);
  if (!attached.attached()) return {kExitHostFailure};
  SongInputs inputs(machine, song.options, captures);
  std::optional<pelzo::Program> program;
  const AttachedFrontEnd shown(
      front,
      {machine, inputs.inputs(), windowTitle(song),
       [&]() -> std::string { return program ? playerStatus(*program, machine) : std::string(); }},
      sinks);
  KeyScriptPlayer keys(inputs.inputs(), machine, song.options.keys, autoEnterDelay(song, front));
  SongPacing pacing(machine, front, sinks, inputs.inputs(), captures,
                    QuietSkip(song.quickStart, !song.last));
  if (io.setUp) io.setUp(machine);
  const ProgramEnd ran = runProgram(machine, program, captures, io.err);
  if (auto differs = replayEndDifference(song.options.keysNotes, song.run, ran.at_ns))
    io.err(*differs);
  SongEnd end{ran.code};
  end.move = inputs.move();
  end.endList = front.personLeft() || end.move == HostCommand::kQuit;
  return end;
}

// The song on a machine of its own. A fault while the machine is made ends it with
// kExitEmulationFault; the host's memory running out, with pelzo::kExitFailure and the list.
SongEnd playOnNewMachine(const Song& song, Captures& captures, FrontEnd& front, const Io& io) {
  try {
    Machine machine(machineConfig(song.options, song.words));
    return playSong(machine, song, captures, front, io);
  } catch (const EmulationFault& fault) {
    reportFault(io.err, fault);
    return {kExitEmulationFault};
  } catch (const std::bad_alloc&) {
    // The machine is gone, and its memory with it: the captures are still finished.
    io.err(kOutOfMemoryMessage);
    return {pelzo::kExitFailure, true};
  }
}

SongEnd runSong(const Song& song, FrontEnd& front, const Io& io) {
  Captures captures(song.options, io.err);
  if (!captures.open()) return {kExitHostFailure};
  SongEnd end = playOnNewMachine(song, captures, front, io);
  end.code = captures.finish(end.code);
  end.endList = end.endList || StopSignals::pending() != 0;
  return end;
}

// The options of a song's turn in the list: with several songs, the captures of the n-th song
// played are numbered n, so a song played again (Ctrl+P) keeps the files of each turn.
HostOptions optionsForTurn(const HostOptions& options, size_t turn, size_t songs) {
  return songs > 1 ? optionsForSong(options, turn) : options;
}
}  // namespace

int runPelzo(const HostOptions& options, const Report& out, const Report& err,
             const std::function<void(Machine&)>& setUp) {
  StopSignals signals;
  StopSignals::clear();
  const std::vector<std::vector<std::string>> songs = wordsPerSong(options.programWords);
  // Each song's own options (its words and short names, none of the list's), for its turns.
  std::vector<HostOptions> perSong;
  std::vector<HostNames> hostNames;
  for (size_t song = 0; song < songs.size(); ++song) {
    perSong.push_back(songs.size() > 1 ? songOptions(options, songs, song) : options);
    hostNames.push_back(perSong.back().hostNames);
  }
  const std::vector<std::string> inputs =
      runInputs(songs, hostNames, dosProgramPath(), options.keysPath);
  // What decides each song's run, for its key record's header and a replay's check.
  std::vector<RecordedRun> runs;
  const bool records = !options.recordKeysPath.empty() || !options.keysNotes.empty();
  for (const std::vector<std::string>& words : songs)
    runs.push_back(records ? describeRun(options, words) : RecordedRun{});
  // The captures of a turn: numbered after the turn, and a key record with its song's header.
  auto turnOptions = [&](size_t turn, size_t song) {
    HostOptions o = optionsForTurn(perSong[song], turn, songs.size());
    if (!options.recordKeysPath.empty()) o.recordHeader = recordHeader(runs[song]);
    return o;
  };
  // The captures of the list played through are checked before anything is written; another
  // turn (a song played again) is checked before it starts.
  std::vector<HostOptions> firstTurns;
  for (size_t turn = 1; turn <= songs.size(); ++turn)
    firstTurns.push_back(turnOptions(turn, turn - 1));
  if (!Captures::apart(firstTurns, inputs, err)) return kExitHostFailure;
  // A replay says, before it starts, where its run differs from the record's.
  for (const std::string& line : replayDifferences(options.keysNotes, runs)) err(line);
  const Io io{out, err, setUp};
  int code = pelzo::kExitNormal;
  const bool list = songs.size() > 1;
  std::unique_ptr<FrontEnd> front = openFrontEnd({options, err, list});
  for (size_t i = 0, turn = 1; i < songs.size(); ++turn) {
    const bool planned = turn == i + 1;  // the list played through, no song again
    const HostOptions thisTurn = planned ? firstTurns[i] : turnOptions(turn, i);
    if (!planned && !Captures::apart({thisTurn}, inputs, err)) {
      code = kExitHostFailure;
      break;
    }
    const std::string place =
        list ? " (" + std::to_string(i + 1) + "/" + std::to_string(songs.size()) + ")" : "";
    SongEnd end =
        runSong({thisTurn, songs[i], runs[i], i + 1 == songs.size(), place, turn > 1}, *front, io);
    // The list's exit code is the last one that tells of a failure.
    if (end.code != pelzo::kExitNormal) code = end.code;
    if (end.endList) break;
    i = end.move == HostCommand::kPrevious ? (i == 0 ? 0 : i - 1) : i + 1;
  }
  if (front->displayLost()) code = kExitDisplayLost;
  if (int signal = StopSignals::pending()) code = StopSignals::exitCode(signal);
  StopSignals::clear();
  return code;
}

}  // namespace pc::host
