// Feeds arbitrary bytes to the loader as a module file, then builds the song time table and
// frees the module. Besides the sanitizers it checks what the engine relies on afterwards.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program/module/loader.h"
#include "program/module/song_time.h"

namespace {

// Failure traps at once, which the fuzzing engine reports as a crash, and it does not depend on
// NDEBUG the way assert does.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string& tempPath() {
  // The temporary file is created once per process, on the first call, and each input overwrites
  // it. The atexit handler removes it at exit.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; otherwise the file goes in /tmp.
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pelzo_fuzz_XXXXXX";
    int fd = mkstemp(pattern.data());
    check(fd >= 0);
    close(fd);
    std::atexit([] { std::remove(tempPath().c_str()); });
    return pattern;
  }();
  return path;
}

// The input's size picks the memory, so the upper memory and out-of-memory paths are reached.
pc::MachineConfig machineFor(size_t size) {
  pc::MachineConfig config;
  // size % 4 picks the setup: 1 turns XMS off, 2 gives 64 KB of conventional memory plus 64 KB of
  // upper memory, 3 gives 16 KB of conventional memory, and 0 keeps the defaults.
  switch (size % 4) {
    case 1:
      config.xms = false;
      break;
    case 2:
      config.conventionalKb = 64;
      config.umbKb = 64;
      break;
    case 3:
      config.conventionalKb = 16;
      break;
    default:
      break;
  }
  return config;
}

void checkLoaded(const pelzo::Module& m) {
  check(m.instrumentCount == 15 || m.instrumentCount == 31);
  check(m.songLength <= pelzo::kMaxPositions);
  check(m.patternCount >= 1 && m.patternCount <= pelzo::kMaxPatterns);
  for (uint8_t pattern : m.orderList) check(pattern < m.patternCount);
  for (int n = 0; n < pelzo::kMaxPatterns; ++n)
    check(m.patterns[n].isNull() == (n >= m.patternCount));
  // Instruments are indexed 1 through kMaxInstruments.
  for (int k = 1; k <= pelzo::kMaxInstruments; ++k) {
    const pelzo::Instrument& in = m.instruments[k];
    check(m.displayNames[k].size() <= pelzo::kInstrumentNameChars);
    // An instrument counts as having sample data exactly when it has a data segment, and the range
    // checks apply only then.
    check(in.hasSampleData == (in.dataSegment != 0));
    if (in.dataSegment == 0) continue;
    check(in.volume <= 64 && in.finetune <= 15);
    check(in.dataStart >= 1 && in.dataStart < in.dataEnd);
    // A loop start of 0 means the end stays at the data end; otherwise the loop must sit inside
    // the data.
    if (in.loopStart == 0) {
      check(in.loopEnd == in.dataEnd);
    } else {
      check(in.dataStart <= in.loopStart && in.loopStart < in.loopEnd && in.loopEnd <= in.dataEnd);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(tempPath().c_str(), "wb");
  check(f != nullptr);
  // An empty input skips the write and leaves an empty file.
  if (size) check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  pc::Machine machine(machineFor(size));
  // DOS text output is discarded.
  machine.dos.setOutput([](std::string_view) {});
  pelzo::XmsClient xms(machine);
  pelzo::Module module;
  pelzo::SampleStore store(machine, xms, module);
  xms.xmsInit();
  // The baseline is taken after xmsInit, so only what loading takes must later come back.
  const uint32_t heapAtStart = machine.dos.heap().totalFree();
  try {
    pelzo::LoadResult result = pelzo::loadModule(machine, xms, store, module, tempPath());
    if (result == pelzo::LoadResult::kLoaded) {
      checkLoaded(module);
      pelzo::buildSongTimeTable(machine.memory, module);
      store.unloadModule();
      // Unloading after a successful load must return every heap byte and every XMS block.
      check(machine.dos.heap().totalFree() == heapAtStart);
      check(machine.xms.blocksInUse() == 0);
    }
  } catch (const pc::ProgramExit& exit) {
    // The loader may end the program instead of returning. Only exit code 1 is accepted, and even
    // then all memory must be released. Other load results fall through with no checks.
    check(exit.code == 1);
    check(machine.dos.heap().totalFree() == heapAtStart);
    check(machine.xms.blocksInUse() == 0);
  }
  return 0;
}
