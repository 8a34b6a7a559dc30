// Whole headless renders to a video file, as a user makes one: the program, the virtual PC, the
// scaling and the encoders together. The counter x_realtime is the run's machine time (the
// twenty seconds up to --limit's Escape) over wall time.
//
//   build/tests/pelzo_bench --benchmark_filter=Video
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "host/player/host_options.h"
#include "host/player/runner.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRun_s = 20;

void renderVideo(benchmark::State& state, const std::string& extension,
                 const std::vector<std::string>& more) {
  const std::string video =
      (fs::temp_directory_path() / ("pelzo_bench_" + std::to_string(::getpid()) + extension))
          .string();
  std::vector<std::string> args = {"--video=" + video, "--limit=20",
                                   std::string(PELZO_SOURCE_DIR) + "/demo/DEMO.MOD"};
  args.insert(args.begin(), more.begin(), more.end());
  auto parsed = pc::host::parseHostOptions(args);
  if (!parsed.options) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  for (auto _ : state) {
    const int code = pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [](std::string_view) {});
    if (code != 0) state.SkipWithError("the run failed");
  }
  state.counters["file_MB"] = fs::exists(video) ? double(fs::file_size(video)) / 1e6 : 0;
  fs::remove(video);
  state.counters["x_realtime"] =
      benchmark::Counter(kRun_s, benchmark::Counter::kIsIterationInvariantRate);
}

// H.264 and AAC at the default 1280 x 960.
void BM_VideoMp4Default(benchmark::State& s) {
  renderVideo(s, ".mp4", {});
}
// FFV1 and FLAC at the picture's own 320 x 240.
void BM_VideoMkv320(benchmark::State& s) {
  renderVideo(s, ".mkv", {"--video-size=320x240"});
}
BENCHMARK(BM_VideoMp4Default)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VideoMkv320)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
