// Feeds arbitrary bytes to the whole player as a module file and plays it on the virtual PC,
// in-process and headless: the option stage, the loader, the sequencer and the mixer, the
// double buffer with the card's interrupt, and the end. The module's title (its first 20 bytes,
// which nothing plays) picks the switches and the card: mono or stereo, output frequency,
// buffer size, /SB4, /L. Escape is pressed after a few seconds of song.
//
// Besides the sanitizers it checks that the machine never faults, that every run ends within
// its bound in virtual time with exit code 0 or 1, and that a run that played gives its upper
// memory back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program.h"
#include "platform/fault.h"
#include "platform/host/key_script.h"
#include "platform/machine.h"

namespace {

constexpr uint64_t kSecond_ns = 1'000'000'000;
constexpr uint64_t kEscapeAt_ns = 3 * kSecond_ns;  // seconds of song before Escape
// A run still going at this virtual time hangs: Escape, the wait for the last block and the
// end take far less.
constexpr uint64_t kRunBound_ns = 60 * kSecond_ns;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string& tempPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    // The player adds ".MOD" to a name without it.
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pelzo_play_XXXXXX.mod";
    int fd = mkstemps(pattern.data(), 4);
    check(fd >= 0);
    close(fd);
    std::atexit([] { std::remove(tempPath().c_str()); });
    return pattern;
  }();
  return path;
}

// A host path as the runner hands it to DOS.
std::string dosPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The input: the module file, then (to come with keyboard control) a tail of key presses
// during play. For now the whole input is the module, and the only key is Escape.
struct Input {
  std::string_view module;
  std::string_view keys;
};
Input splitInput(const uint8_t* data, size_t size) {
  return Input{std::string_view(reinterpret_cast<const char*>(data), size), {}};
}

std::vector<pc::host::KeyEvent> keyEvents(std::string_view /*keys*/) {
  constexpr pc::ScanKey kEscape{0x01, false};
  return {{kEscapeAt_ns, kEscape, true}, {kEscapeAt_ns + pc::host::kTapLength_ns, kEscape, false}};
}

// The title's bytes pick the card and the switches; a file too short for a title plays with
// the defaults (and is refused by the loader anyway).
uint8_t titleByte(std::string_view module, size_t i) {
  return i < module.size() ? static_cast<uint8_t>(module[i]) : 0;
}

struct Setup {
  pc::MachineConfig config;
  std::vector<std::string> switches;
};
Setup setupFor(std::string_view module) {
  Setup s;
  const uint8_t flags = titleByte(module, 0);
  constexpr uint8_t kVersions[4][2] = {{3, 2}, {2, 1}, {4, 5}, {3, 2}};
  s.config.soundBlaster.major = kVersions[flags & 3][0];
  s.config.soundBlaster.minor = kVersions[flags & 3][1];
  s.config.xms = !(flags & 0x04);
  if (flags & 0x08) s.switches.push_back("/SB");  // mono on any card
  if (flags & 0x10) s.switches.push_back("/SB4");
  if (flags & 0x20) s.switches.push_back("/L");
  if (flags & 0x40) s.switches.push_back("/PRO");
  const unsigned frequency = 6000 + (titleByte(module, 1) << 8 | titleByte(module, 2)) % 38001;
  s.switches.push_back("/H:" + std::to_string(frequency));
  const unsigned buffer = 1000 + titleByte(module, 3) * 118;  // 1000..31090, a few out of range
  s.switches.push_back("/B:" + std::to_string(buffer));
  return s;
}

struct RunOverBound {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = splitInput(data, size);
  FILE* f = std::fopen(tempPath().c_str(), "wb");
  check(f != nullptr);
  if (!input.module.empty())
    check(std::fwrite(input.module.data(), 1, input.module.size(), f) == input.module.size());
  std::fclose(f);

  Setup setup = setupFor(input.module);
  setup.config.programPath = dosPath(std::string(PELZO_PROGRAM_DIR) + "/PELZO.EXE");
  setup.config.words = {dosPath(tempPath())};
  setup.config.words.insert(setup.config.words.end(), setup.switches.begin(), setup.switches.end());

  pc::Machine machine(setup.config);
  machine.dos.setOutput([](std::string_view) {});
  machine.dos.setNotes([](std::string_view) {});
  pc::host::KeyScriptPlayer keys(machine, keyEvents(input.keys), /*autoEnter=*/true);
  machine.clock.scheduleAt(kRunBound_ns, [] { throw RunOverBound{}; });
  pelzo::Program program(machine);
  int code = -1;
  try {
    code = machine.run([&] { program.main(); });
  } catch (const pc::EmulationFault& fault) {
    std::fprintf(stderr, "emulation fault: %s\n", fault.what());
    check(false);
  } catch (const RunOverBound&) {
    std::fprintf(stderr, "the run was still going after %llu s of virtual time\n",
                 static_cast<unsigned long long>(kRunBound_ns / kSecond_ns));
    check(false);
  }
  check(code == 0 || code == 1);
  if (code == 0) check(machine.xms.blocksInUse() == 0);
  return 0;
}
