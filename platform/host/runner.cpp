#include "platform/host/runner.h"

#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include "driver/program.h"
#include "platform/fault.h"
#include "platform/host/screenshots.h"
#if PELZO_HOST_SDL
#include "platform/host/sdl_window.h"
#endif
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
  try {
    Machine machine(config);
    machine.dos.setOutput(out);
    Screenshots shots(machine, options.shots, err);
#if PELZO_HOST_SDL
    std::unique_ptr<SdlWindow> window;
    if (!options.headless) {
      std::string why;
      window = SdlWindow::open(machine, why);
      if (window)
        machine.bios.setKeyWaitHandler([&window] { window->keyWait(); });
      else
        err("pelzo: no window (" + why + "); going on without one\n");
    }
#endif
    pelzo::Program program(machine);
    int code = machine.run([&] { program.main(); });
    shots.finish();
    return code;
  } catch (const EmulationFault& fault) {
    err(std::string("pelzo: emulation fault: ") + fault.what() + "\n");
    return kEmulationFaultExit;
  }
}

}  // namespace pc::host
