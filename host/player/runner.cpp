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
  bool last = true;
  std::string place;  // " (3/22)" in a list, for the window's title
};
struct Io {
  const Report& out;
  const Report& err;
  const std::function<void(Machine&)>& setUp;
};

// How one song of a list ended.
struct SongEnd {
  int code = kExitEmulationFault;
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

// The time of --limit (a headless run has a limit of its own).
std::optional<uint64_t> limit_ns(const HostOptions& options) {
  std::optional<uint32_t> limit = options.limit_s ? options.limit_s
                                  : options.headless
                                      ? std::optional<uint32_t>(HostOptions::kHeadlessLimit_s)
                                      : std::nullopt;
  if (!limit) return std::nullopt;
  return uint64_t{*limit} * 1'000'000'000ull;
}

// The Escape taps of --limit, so that a song that never ends by itself (a backward jump, /L)
// still ends.
void tapAtLimit(Machine& machine, const HostOptions& options) {
  if (auto limit = limit_ns(options)) tapEscapeEvery(machine, *limit, 1'000'000'000ull);
}

// When nobody can answer a wait for a key, Enter answers it: without a window after a second,
// and in a list the end screen of a song that is not the last moves on by itself.
std::optional<uint64_t> autoEnterDelay(const Song& song, const FrontEnd& front) {
  if (!front.windowOpen()) return KeyScriptPlayer::kAutoEnterDelay_ns;
  if (!song.last) return kNextSongDelay_ns;
  return std::nullopt;
}

// Runs the program on a machine for a front end, with the captures, and gives its exit code.
SongEnd playSong(Machine& machine, const Song& song, Captures& captures, FrontEnd& front,
                 const Io& io) {
  const std::unique_ptr<MemoryFile> settingsFile = connectDos(machine, song, io);
  tapAtLimit(machine, song.options);
  SinkFan sinks;
  if (!captures.attach(machine, sinks)) return {kExitHostFailure, false};
  struct Release {
    Captures& captures;
    ~Release() { captures.release(); }
  } release{captures};

  MachineInputs inputs(machine);
  inputs.setRecorder([&](const KeyEvent& e) { captures.recordInput(e); });
  // From the limit on no key reaches the program, so none can keep the run going.
  if (auto limit = limit_ns(song.options)) inputs.closeAt(*limit);
  // A list key ends the song from the host's side, at the virtual time it came: the program is
  // ended as a stop ends it (its termination hooks put the machine back), with no end screen.
  SongEnd end;
  inputs.setCommandHandler([&](HostCommand command) {
    if (end.move != HostCommand::kNone) return;
    end.move = command;
    machine.dos.terminate(pelzo::kExitNormal);
  });
  std::optional<pelzo::Program> program;
  front.attach({machine, inputs, windowTitle(song), [&]() -> std::string {
                  return program ? playerStatus(*program, machine) : std::string();
                }});
  struct Detach {
    FrontEnd& front;
    const Machine& machine;
    ~Detach() { front.detach(machine); }
  } detach{front, machine};
  if (AudioSink* speaker = front.speaker()) sinks.add(speaker);
  KeyScriptPlayer keys(inputs, machine, song.options.keys, autoEnterDelay(song, front));

  // Between two port accesses: once the person has left, the program's own way out (the card's
  // last block, the end screen, its wait for a key) runs as fast as it can, unheard; a signal
  // stops the run as an input, so a record of the run ends the same way.
  DeterministicPacer hurried;
  bool hurrying = false, stopping = false;
  WatchedPacer watched(front.pacer(), [&] {
    if (!hurrying && front.personLeft()) {
      hurrying = true;
      sinks.remove(front.speaker());
      watched.setInner(hurried);
    }
    int signal = StopSignals::pending();
    if (signal == 0 || stopping) return;
    stopping = true;
    inputs.stop(signal);
  });
  machine.cpu.setPacer(&captures.pacer(watched));
  machine.soundBlaster.setSink(&sinks);
  if (io.setUp) io.setUp(machine);

  program.emplace(machine);
  captures.follow(*program);
  try {
    end.code = machine.run([&] { program->main(); });
  } catch (const EmulationFault& fault) {
    reportFault(io.err, fault);  // the captures are still finished
  }
  machine.soundBlaster.catchUp();  // the bytes of a block cut short by the end of the run
  machine.soundBlaster.setSink(nullptr);
  captures.detach(*program);
  end.endList = front.personLeft() || end.move == HostCommand::kQuit;
  return end;
}

SongEnd runSong(const Song& song, FrontEnd& front, const Io& io) {
  Captures captures(song.options, io.err);
  if (!captures.open()) return {kExitHostFailure, false};
  SongEnd end;
  try {
    Machine machine(machineConfig(song.options, song.words));
    end = playSong(machine, song, captures, front, io);
  } catch (const EmulationFault& fault) {
    reportFault(io.err, fault);
  } catch (const std::bad_alloc&) {
    // The machine is gone, and its memory with it: the captures are still finished.
    io.err(kOutOfMemoryMessage);
    end = {pelzo::kExitFailure, true};
  }
  end.code = captures.finish(end.code);
  end.endList = end.endList || StopSignals::pending() != 0;
  return end;
}
}  // namespace

int runPelzo(const HostOptions& options, const Report& out, const Report& err,
             const std::function<void(Machine&)>& setUp) {
  StopSignals signals;
  StopSignals::clear();
  const std::vector<std::vector<std::string>> songs = wordsPerSong(options.programWords);
  // With several songs each capture file is numbered after its song.
  const std::vector<HostOptions> numbered = optionsPerSong(options, songs);
  std::vector<HostNames> hostNames;
  for (const HostOptions& song : numbered) hostNames.push_back(song.hostNames);
  const std::vector<std::string> inputs =
      runInputs(songs, hostNames, dosProgramPath(), options.keysPath);
  if (!Captures::apart(numbered, inputs, err)) return kExitHostFailure;
  const Io io{out, err, setUp};
  int code = pelzo::kExitNormal;
  const bool list = songs.size() > 1;
  std::unique_ptr<FrontEnd> front = openFrontEnd({options, err, list});
  // Ctrl+P goes back a song; a song played again numbers its captures by the same number.
  for (size_t i = 0; i < songs.size();) {
    const std::string place =
        list ? " (" + std::to_string(i + 1) + "/" + std::to_string(songs.size()) + ")" : "";
    SongEnd end = runSong({numbered[i], songs[i], i + 1 == songs.size(), place}, *front, io);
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
