// Whole headless renders: the program, the virtual PC and the WAV capture together, as a
// user renders a song. The counter x_realtime is song time over wall time.
//
//   build/tests/pelzo_bench --benchmark_filter=Render
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzo::test;

// The process number in the name keeps two bench processes that run at once from writing the same
// temporary file.
std::string tempPath(const std::string& name) {
  return (fs::temp_directory_path() / ("pelzo_bench_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

std::string demoPath() {
  return std::string(PELZO_SOURCE_DIR) + "/demo/DEMO.MOD";
}

// A busy generated module: four looping channels with a note on every row for 8 patterns.
std::string generatedModule() {
  // The lambda runs once per process, the first time a Busy benchmark asks, so the module is built
  // and written only once. Later calls return the same path, and the file is left in place.
  static const std::string path = [] {
    const ModSpec tune = busyTune();
    std::string file = tempPath("busy.mod");
    writeFile(file, buildMod(tune));
    return file;
  }();
  return path;
}

// Each iteration is a whole headless run of the player writing a WAV file. Mono runs add /SB and
// stereo runs leave it off.
void renderSong(benchmark::State& state, const std::string& module, const std::string& frequency,
                bool stereo) {
  std::string wav = tempPath("out.wav");
  std::vector<std::string> args = {"--headless", "--wav=" + wav, module, "/H:" + frequency};
  if (!stereo) args.push_back("/SB");
  auto parsed = pc::host::parseHostOptions(args);
  double songSeconds = 0;
  for (auto _ : state) {
    int code = pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [](std::string_view) {});
    if (code != 0) state.SkipWithError("the run failed");
    // The 44-byte WAV header is taken off and the rest is divided by bytes per second at one byte
    // a sample. For example, 1,600,044 bytes at 16000 Hz mono is 100 s. Only the last iteration's
    // value is kept.
    songSeconds = double(fs::file_size(wav) - 44) / (std::stoi(frequency) * (stereo ? 2 : 1));
  }
  fs::remove(wav);
  state.counters["song_s"] = songSeconds;
  // The song length is multiplied by the iteration count and divided by the elapsed time, giving
  // song seconds per wall second.
  state.counters["x_realtime"] =
      benchmark::Counter(songSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderDemo16kMono(benchmark::State& s) {
  renderSong(s, demoPath(), "16000", false);
}
void BM_RenderDemo44kMono(benchmark::State& s) {
  renderSong(s, demoPath(), "44000", false);
}
void BM_RenderDemo44kStereo(benchmark::State& s) {
  renderSong(s, demoPath(), "44000", true);
}
void BM_RenderBusy16kMono(benchmark::State& s) {
  renderSong(s, generatedModule(), "16000", false);
}
void BM_RenderBusy44kMono(benchmark::State& s) {
  renderSong(s, generatedModule(), "44000", false);
}
// Wall time is measured, not the CPU time of the benchmark thread.
BENCHMARK(BM_RenderDemo16kMono)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDemo44kMono)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderDemo44kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBusy16kMono)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBusy44kMono)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
