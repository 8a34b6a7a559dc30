#include "platform/host/runner.h"

#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include "driver/program.h"
#include "platform/fault.h"
#include "platform/host/key_script.h"
#include "platform/host/port_trace.h"
#include "platform/host/realtime_pacer.h"
#if PELZO_HOST_SDL
#include "platform/host/sdl_audio.h"
#include "platform/host/sdl_window.h"
#endif
#include "platform/host/screenshots.h"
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
// Escape, tapped now and again every second: a pause or an unfinished wait swallows one tap,
// the next gets through.
void tapEscapeFrom(Machine& machine, uint64_t when_ns) {
  machine.clock.scheduleAt(when_ns, [&machine] {
    static constexpr ScanKey kEscape{0x01, false};
    machine.keyboard.press(kEscape);
    machine.clock.scheduleIn(50'000'000, [&machine] { machine.keyboard.release(kEscape); });
    tapEscapeFrom(machine, machine.clock.now_ns() + 1'000'000'000ull);
  });
}
}  // namespace

int runPelzo(const HostOptions& options, const std::function<void(std::string_view)>& out,
             const std::function<void(std::string_view)>& err) {
  MachineConfig config;
  config.programPath = dosProgramPath();
  config.words = options.programWords;
  config.conventionalKb = options.conventionalKb;
  config.xms = options.xms;
  config.umbKb = options.umbKb;
  // A headless run is deterministic, so its clock does not come from the host either.
  config.rtcStart_s = options.rtc_s ? *options.rtc_s : options.headless ? 0 : hostTimeOfDay_s();
  config.soundBlaster = options.soundBlaster;

  WavWriter wav;
  if (!options.wavPath.empty() && !wav.open(options.wavPath)) {
    err("pelzo: cannot write the WAV file '" + options.wavPath + "'\n");
    return kHostFileExit;
  }
  PortTrace trace;
  auto reportFault = [&err](const EmulationFault& fault) {
    err(std::string("pelzo: emulation fault: ") + fault.what() + "\n");
  };
  int code = kEmulationFaultExit;
  bool captureFailed = false;
  try {
    Machine machine(config);
    machine.dos.setOutput(out);
    machine.dos.setNotes(err);
    if (!options.tracePath.empty()) {
      if (!trace.open(options.tracePath, &machine.soundBlaster)) {
        err("pelzo: cannot write the trace file '" + options.tracePath + "'\n");
        return kHostFileExit;
      }
      machine.cpu.setPortObserver(&trace);
    }
    SinkFan sinks;
    if (!options.wavPath.empty()) sinks.add(&wav);
    KeyScriptPlayer keys(machine, options.keys, options.headless);
    std::optional<uint32_t> limit = options.limit_s ? options.limit_s
                                    : options.headless
                                        ? std::optional<uint32_t>(HostOptions::kHeadlessLimit_s)
                                        : std::nullopt;
    if (limit) tapEscapeFrom(machine, uint64_t{*limit} * 1'000'000'000ull);
    Screenshots shots(machine, options.shots, err);

    // Without --headless the machine runs in real time, in a window, with the card on the
    // sound device; either may be missing, and the run goes on without it.
    std::unique_ptr<RealTimePacer> pacer;
#if PELZO_HOST_SDL
    std::unique_ptr<SdlWindow> window;
    std::unique_ptr<SdlAudio> audio;
#endif
    if (!options.headless) {
      pacer = std::make_unique<RealTimePacer>();
      machine.cpu.setPacer(pacer.get());
#if PELZO_HOST_SDL
      std::string why;
      window = SdlWindow::open(machine, why);
      if (window)
        machine.bios.setKeyWaitHandler([&window] { window->keyWait(); });
      else
        err("pelzo: no window (" + why + "); going on without one\n");
      audio = SdlAudio::open(why);
      if (audio) {
        sinks.add(audio.get());
        pacer->setService([&] { audio->service(machine.soundBlaster, *pacer); });
      } else {
        err("pelzo: " + why + "; going on without sound\n");
      }
#endif
    }
    machine.soundBlaster.setSink(&sinks);
    pelzo::Program program(machine);
    try {
      code = machine.run([&] { program.main(); });
    } catch (const EmulationFault& fault) {
      reportFault(fault);  // the captures below are still finished
    }
    // A run that ends before any sound still leaves a WAV file in the format it asked for.
    wav.setEmptyFormat(program.options().outputFrequency, program.card().stereoOutput);
    machine.soundBlaster.catchUp();  // the bytes of a block cut short by the end of the run
    machine.soundBlaster.setSink(nullptr);
    machine.cpu.setPortObserver(nullptr);
    shots.finish();
    captureFailed = shots.failed();
  } catch (const EmulationFault& fault) {
    reportFault(fault);
  }
  if (!options.tracePath.empty() && !trace.close()) {
    err("pelzo: the trace file '" + options.tracePath + "' could not be written in full\n");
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
  return code;
}

}  // namespace pc::host
