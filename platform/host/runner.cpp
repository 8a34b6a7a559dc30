#include "platform/host/runner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "driver/program.h"
#include "platform/fault.h"
#include "platform/host/host_files.h"
#include "platform/host/key_script.h"
#include "platform/host/port_trace.h"
#include "platform/host/realtime_pacer.h"
#if PELZO_HOST_SDL
#include "platform/host/sdl_audio.h"
#include "platform/host/sdl_window.h"
#endif
#include "platform/host/screenshots.h"
#include "platform/host/song_list.h"
#include "platform/host/stop_signals.h"
#include "platform/host/terminal_keys.h"
#include "platform/host/wav_writer.h"
#include "platform/machine.h"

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

// Hands the card's output to every capture and player that wants it.
class SinkFan : public AudioSink {
 public:
  void add(AudioSink* sink) { sinks_.push_back(sink); }
  void remove(AudioSink* sink) { std::erase(sinks_, sink); }
  void play(const uint8_t* bytes, uint32_t count, const AudioFormat& format,
            bool firstIsLeft) override {
    for (AudioSink* s : sinks_) s->play(bytes, count, format, firstIsLeft);
  }
  void silence(uint64_t duration_ns, const AudioFormat& format) override {
    for (AudioSink* s : sinks_) s->silence(duration_ns, format);
  }

 private:
  std::vector<AudioSink*> sinks_;
};
}  // namespace

namespace {
// How one song of a list ended.
struct SongEnd {
  int code = 0;
  bool endList = false;  // the window was closed or a signal came: the rest of the list is off
};

// On the end screen of a song that is not the last of a list, the wait for a key ends by
// itself after this long, so the list goes on unattended.
constexpr uint64_t kNextSongDelay_ns = 3'000'000'000;

// What one song of a list hands on to the next.
struct ListState {
  bool fullscreen = false;
};

// The window's title: "PELZO - " and the module's file name, as the user gave it.
[[maybe_unused]] std::string windowTitle(const std::vector<std::string>& words) {
  std::string name;
  for (const std::string& w : words)
    if (isSongWord(w)) name = w.substr(w.find_last_of('\\') + 1);
  return name.empty() ? "PELZO" : "PELZO - " + name;
}

#if PELZO_HOST_SDL
// --audio-report: how the sound device's queue fared, and the machine's clock against the
// host's over the whole run (a drift shows as a difference that grows with the run).
void reportQueue(const SdlAudio& audio, const Machine& machine,
                 std::chrono::steady_clock::time_point start,
                 const std::function<void(std::string_view)>& err) {
  const SdlAudio::QueueReport& q = audio.report();
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[256];
  std::snprintf(line, sizeof line,
                "pelzo: sound queue %.0f..%.0f ms, ran dry %llu times; machine time %.3f s, "
                "host time %.3f s\n",
                q.lowest_ms, q.highest_ms, static_cast<unsigned long long>(q.dry),
                machine.clock.now_ns() / 1e9, host_s);
  err(line);
}
#endif

SongEnd runSong(const HostOptions& options, const std::vector<std::string>& words, bool lastSong,
                [[maybe_unused]] ListState& list, const std::function<void(std::string_view)>& out,
                const std::function<void(std::string_view)>& err,
                const std::function<void(Machine&)>& setUp) {
  [[maybe_unused]] const auto runStart = std::chrono::steady_clock::now();
  MachineConfig config;
  config.programPath = dosProgramPath();
  config.words = words;
  config.conventionalKb = options.conventionalKb;
  config.xms = options.xms;
  config.umbKb = options.umbKb;
  // A headless run is deterministic, so its clock does not come from the host either.
  config.rtcStart_s = options.rtc_s ? *options.rtc_s : options.headless ? 0 : hostTimeOfDay_s();
  config.soundBlaster = options.soundBlaster;

  WavWriter wav;
  if (!options.wavPath.empty() && !wav.open(options.wavPath)) {
    err("pelzo: cannot write the WAV file '" + options.wavPath + "'\n");
    return {kHostFileExit, false};
  }
  PortTrace trace;
  KeyRecorder recorder;
  if (!options.recordKeysPath.empty() && !recorder.open(options.recordKeysPath)) {
    err("pelzo: cannot write the key record '" + options.recordKeysPath + "'\n");
    return {kHostFileExit, false};
  }
  auto reportFault = [&err](const EmulationFault& fault) {
    err(std::string("pelzo: emulation fault: ") + fault.what() + "\n");
  };
  int code = kEmulationFaultExit;
  bool captureFailed = false;
  bool windowClosed = false;
  try {
    Machine machine(config);
    machine.dos.setOutput(out);
    machine.dos.setNotes(err);
    // The user's own settings, and a module file named the Linux way, under the program's names.
    if (auto settings = userSettingsFile())
      machine.dos.mapName(settingsDosName(config.programPath), *settings);
    if (auto module = mapModuleName(machine.dos, words))
      if (auto warning = moduleFileWarning(*module)) err(*warning + "; trying it anyway\n");
    if (!options.tracePath.empty()) {
      if (!trace.open(options.tracePath, &machine.soundBlaster)) {
        err("pelzo: cannot write the trace file '" + options.tracePath + "'\n");
        return {kHostFileExit, false};
      }
      machine.cpu.setPortObserver(&trace);
    }
    SinkFan sinks;
    if (!options.wavPath.empty()) sinks.add(&wav);
    std::optional<uint32_t> limit = options.limit_s ? options.limit_s
                                    : options.headless
                                        ? std::optional<uint32_t>(HostOptions::kHeadlessLimit_s)
                                        : std::nullopt;
    if (limit) tapEscapeEvery(machine, uint64_t{*limit} * 1'000'000'000ull, 1'000'000'000ull);
    Screenshots shots(machine, options.shots, err);

    // The keys a person presses (the window's, the terminal's, a script's), for --record-keys.
    auto recordKey = [&](ScanKey key, bool press) {
      if (!options.recordKeysPath.empty())
        recorder.record(KeyEvent{machine.clock.now_ns(), key, press});
    };
    // Without --headless the machine runs in real time, in a window, with the card on the
    // sound device; either may be missing, and the run goes on without it.
    std::unique_ptr<RealTimePacer> pacer;
    DeterministicPacer deterministic;
    bool windowOpen = false;
#if PELZO_HOST_SDL
    std::unique_ptr<SdlWindow> window;
    std::unique_ptr<SdlAudio> audio;
#endif
    if (!options.headless) {
      pacer = std::make_unique<RealTimePacer>();
#if PELZO_HOST_SDL
      std::string why;
      if (!options.noWindow) {
        window =
            SdlWindow::open(machine, why, {windowTitle(words), list.fullscreen, err, recordKey});
        if (window)
          windowOpen = true;
        else
          err("pelzo: no window (" + why + "); going on without one\n");
      }
      audio = SdlAudio::open(why);
      if (audio) {
        sinks.add(audio.get());
        pacer->setService([&] { audio->service(machine.soundBlaster, *pacer); });
      } else {
        err("pelzo: " + why + "; going on without sound\n");
      }
#endif
    }
    // Nobody can answer a wait for a key without a window; in a list, the end screen of a song
    // that is not the last moves on by itself.
    std::optional<uint64_t> autoEnter;
    if (options.headless || !windowOpen)
      autoEnter = KeyScriptPlayer::kAutoEnterDelay_ns;
    else if (!lastSong)
      autoEnter = kNextSongDelay_ns;
    // Without a window, the terminal's keys drive the keyboard in a real-time run.
    std::unique_ptr<TerminalKeys> terminal;
    if (!options.headless && !windowOpen)
      terminal = std::make_unique<TerminalKeys>(machine, options.terminalFd, recordKey);
    KeyScriptPlayer keys(machine, options.keys, autoEnter);
    keys.setObserver([&](const KeyEvent& e) { recordKey(e.key, e.press); });
    // A signal ends the program through DOS, between two port accesses, so its termination
    // hooks restore the machine.
    bool stopping = false;
    [[maybe_unused]] bool hurrying = false;
    WatchedPacer watched(pacer ? static_cast<Pacer&>(*pacer) : deterministic, [&] {
#if PELZO_HOST_SDL
      // Once the window is closed nobody watches or listens: the program's own way out (the
      // card's last block, the end screen, its wait for a key) runs as fast as it can.
      if (!hurrying && window && window->closeRequested()) {
        hurrying = true;
        if (audio) sinks.remove(audio.get());
        watched.setInner(deterministic);
      }
#endif
      int signal = StopSignals::pending();
      if (signal == 0 || stopping) return;
      stopping = true;
      machine.dos.terminate(StopSignals::exitCode(signal));
    });
    machine.cpu.setPacer(&watched);
    machine.soundBlaster.setSink(&sinks);
    if (setUp) setUp(machine);
    pelzo::Program program(machine);
    try {
      code = machine.run([&] { program.main(); });
    } catch (const EmulationFault& fault) {
      reportFault(fault);  // the captures below are still finished
    }
    // A run that ends before any sound still leaves a WAV file in the format it asked for.
    wav.setEmptyFormat(program.options().outputFrequency, program.card().stereoOutput);
    machine.soundBlaster.catchUp();  // the bytes of a block cut short by the end of the run
#if PELZO_HOST_SDL
    if (audio && options.audioReport) reportQueue(*audio, machine, runStart, err);
#endif
    machine.soundBlaster.setSink(nullptr);
    machine.cpu.setPortObserver(nullptr);
    shots.finish();
    captureFailed = shots.failed();
#if PELZO_HOST_SDL
    windowClosed = window && window->closeRequested();
    if (window) list.fullscreen = window->fullscreen();
#endif
  } catch (const EmulationFault& fault) {
    reportFault(fault);
  }
  if (!options.tracePath.empty() && !trace.close()) {
    err("pelzo: the trace file '" + options.tracePath + "' could not be written in full\n");
    captureFailed = true;
  }
  if (!options.recordKeysPath.empty() && !recorder.close()) {
    err("pelzo: the key record '" + options.recordKeysPath + "' could not be written in full\n");
    captureFailed = true;
  }
  if (!options.wavPath.empty()) {
    wav.close();
    if (wav.failed()) {
      err("pelzo: the WAV file '" + options.wavPath + "' could not be written in full\n");
      captureFailed = true;
    }
    if (wav.formatChanged())
      err("pelzo: the card changed its output format during the run; the WAV header gives the "
          "first\n");
  }
  // A capture the user asked for is missing or cut short: the run did not do its job.
  if (captureFailed && code == 0) code = kHostFileExit;
  return {code, windowClosed || StopSignals::pending() != 0};
}
}  // namespace

int runPelzo(const HostOptions& options, const std::function<void(std::string_view)>& out,
             const std::function<void(std::string_view)>& err,
             const std::function<void(Machine&)>& setUp) {
  StopSignals signals;
  StopSignals::clear();
  std::vector<std::vector<std::string>> songs = wordsPerSong(options.programWords);
  int code = 0;
  ListState list;
  for (size_t i = 0; i < songs.size(); ++i) {
    const bool last = i + 1 == songs.size();
    SongEnd end = songs.size() == 1 ? runSong(options, songs[i], true, list, out, err, setUp)
                                    : runSong(optionsForSong(options, i + 1), songs[i], last, list,
                                              out, err, setUp);
    // The list's exit code is the last one that tells of a failure.
    if (end.code != 0) code = end.code;
    if (end.endList) break;
  }
  if (int signal = StopSignals::pending()) code = StopSignals::exitCode(signal);
  StopSignals::clear();
  return code;
}

}  // namespace pc::host
