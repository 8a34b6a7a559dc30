// Feeds arbitrary bytes to the whole player as a module file and plays it on the virtual PC,
// in-process and headless: the option stage, the loader, the sequencer and the mixer, the
// double buffer with the card's interrupt, and the end. The module's title (its first 20 bytes,
// which nothing plays) picks the switches and the card: mono or stereo, output frequency,
// buffer size, /SB4, /L. The input's tail is a sequence of keys typed while the song plays
// (winding both ways, Home, function keys with and without Shift, pitch keys, mutes, pause,
// the display's keys). Escape is tapped after a few seconds of song and every second after,
// so a pause ends too; the end screen gets Enter as in a headless run.
//
// Besides the sanitizers it checks that the machine never faults, that every run ends within
// its bound in virtual time with exit code 0 or 1, and that a run that played gives its upper
// memory back.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/machine/key_script.h"
#include "platform/fault.h"
#include "platform/machine.h"
#include "program/session/program.h"

namespace {

constexpr uint64_t kSecond_ns = 1'000'000'000;
// The player shows its report for two seconds before the playback screen: three of song.
constexpr uint64_t kEscapeAt_ns = 5 * kSecond_ns;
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

// The input: the module file, then a tail of keys. The last byte gives the tail's length
// (0..31 bytes, before it); a file too short for that is all module.
struct Input {
  std::string_view module;
  std::string_view keys;
};
Input splitInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  if (size == 0) return {};
  const size_t keys = data[size - 1] % 32u;
  if (keys + 1 >= size) return {all, {}};
  return {all.substr(0, size - keys - 1), all.substr(size - keys - 1, keys)};
}

// Each key byte picks a key (low bits) and whether it is tapped or held (bit 7) until just
// before Escape. The keys come 80 ms apart from the moment the playback screen is up.
constexpr pc::ScanKey kPlayKeys[] = {
    {0x02},       {0x03},       {0x04},       {0x05},       {0x14}, {0x18}, {0x19},
    {0x1C},       {0x2A},       {0x36},       {0x3B},       {0x3C}, {0x3D}, {0x3E},
    {0x3F},       {0x40},       {0x41},       {0x42},       {0x43}, {0x44}, {0x47, true},
    {0x48, true}, {0x50, true}, {0x4B, true}, {0x4D, true}, {0x4A}, {0x4E}};
constexpr uint64_t kFirstKey_ns = 2'600'000'000;
constexpr uint64_t kKeyGap_ns = 80'000'000;

std::vector<pc::host::KeyEvent> keyEvents(std::string_view keys) {
  std::vector<pc::host::KeyEvent> events;
  uint64_t t = kFirstKey_ns;
  for (char c : keys) {
    const auto byte = static_cast<uint8_t>(c);
    const pc::ScanKey key = kPlayKeys[byte % std::size(kPlayKeys)];
    const bool held = byte & 0x80;
    events.push_back({t, key, true});
    events.push_back({held ? kEscapeAt_ns - kKeyGap_ns : t + pc::host::kTapLength_ns, key, false});
    t += kKeyGap_ns;
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.time_ns < b.time_ns; });
  return events;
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
  pc::host::tapEscapeEvery(machine, kEscapeAt_ns, kSecond_ns);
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
