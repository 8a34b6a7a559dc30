// The live display's cost: the whole program, headless, playing a minute of song with its
// timer handler on vector 08h (the main page, or the split panel open), and the host time of
// one timer interrupt.
//
//   build/tests/pelzo_bench --benchmark_filter=Live
//
// x_realtime is song time over wall time (x_realtime_cpu over processor time); ns_per_interrupt
// is the handler's own host time, over the calls the host's scheduler did not cut
// (`descheduled` counts those). song_s is the time from the timer's start to its stop, the
// time the program played; the run as a whole also loads, waits and shows the end screen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/support/mod_builder.h"
#include "tests/support/program_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// Four looping channels with a note on every row for 8 patterns, about a minute of song.
std::string busyModule() {
  static const std::string path = [] {
    const ModSpec tune = busyTune();
    std::string file =
        (fs::temp_directory_path() / ("pelzo_bench_" + std::to_string(::getpid()) + "_live.mod"))
            .string();
    writeFile(file, buildMod(tune));
    return file;
  }();
  return path;
}

// Arguments: output frequency, display (1 the main page, 2 the main page with the handler
// timed, 3 the split panel open and the handler timed).
void BM_LivePlayback(benchmark::State& state) {
  const auto frequency = static_cast<uint16_t>(state.range(0));
  const int64_t mode = state.range(1);
  double songSeconds = 0, interrupts = 0, handler_ns = 0, timed = 0, cut = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    ProgramRig rig(PELZO_BINARY_DIR "/PELZO.EXE", busyModule(),
                   ProgramRunSetup{.frequency_hz = frequency, .openSplit = mode == 3});
    rig.timeHandler = mode >= 2;
    if (rig.play() != 0) state.SkipWithError("the run failed");
    songSeconds = rig.playedSeconds();
    interrupts = double(rig.timerInterrupts());
    handler_ns = double(rig.handlerHost_ns);
    timed = double(rig.timedCalls);
    cut = double(rig.descheduledCalls);
  }
  const double cpu_s = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  state.counters["song_s"] = songSeconds;
  // The same over the process's processor time, for a host whose other work shares the cores.
  if (cpu_s > 0)
    state.counters["x_realtime_cpu"] = songSeconds * double(state.iterations()) / cpu_s;
  state.counters["x_realtime"] =
      benchmark::Counter(songSeconds, benchmark::Counter::kIsIterationInvariantRate);
  if (mode >= 2) {
    state.counters["interrupts"] = interrupts;
    state.counters["ns_per_interrupt"] = timed > 0 ? handler_ns / timed : 0;
    state.counters["descheduled"] = cut;
  }
}
BENCHMARK(BM_LivePlayback)
    ->ArgsProduct({{16000, 44000}, {1, 2, 3}})
    ->ArgNames({"hz", "display"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
