// Whole headless renders to a video file, as a user makes one: the program, the virtual PC, the
// painting of the pictures and the encoders together, each kind at its default size. The
// counter x_realtime is the run's machine time (the twenty seconds up to --limit's Escape) over
// wall time, file_MB the file's size. The VideoWriter benchmarks give the writer alone (painting
// and the picture's encoder) the same twenty seconds of pictures, taken from the demo's screen
// beforehand: what is left of the whole render is the machine's and the sound's.
//
//   build/tests/pelzo_bench --benchmark_filter=Video
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "host/machine/video_writer.h"
#include "host/player/host_options.h"
#include "host/player/runner.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRun_s = 20;

// Times `render` making a video file with `extension` (it says what went wrong, or nothing), and
// counts twenty seconds of video as the work done.
void timeVideo(benchmark::State& state, const std::string& extension,
               const std::function<std::string(const std::string&)>& render) {
  const std::string video =
      (fs::temp_directory_path() / ("pelzo_bench_" + std::to_string(::getpid()) + extension))
          .string();
  for (auto _ : state)
    if (const std::string problem = render(video); !problem.empty())
      state.SkipWithError(problem.c_str());
  state.counters["file_MB"] = fs::exists(video) ? double(fs::file_size(video)) / 1e6 : 0;
  fs::remove(video);
  state.counters["x_realtime"] =
      benchmark::Counter(kRun_s, benchmark::Counter::kIsIterationInvariantRate);
}

void renderVideo(benchmark::State& state, const std::string& extension,
                 const std::vector<std::string>& more) {
  timeVideo(state, extension, [&](const std::string& video) -> std::string {
    std::vector<std::string> args = {"--video=" + video, "--limit=20",
                                     std::string(PELZO_SOURCE_DIR) + "/demo/DEMO.MOD"};
    args.insert(args.begin(), more.begin(), more.end());
    auto parsed = pc::host::parseHostOptions(args);
    if (!parsed.options) return parsed.error;
    const int code = pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [](std::string_view) {});
    return code == 0 ? "" : "the run failed";
  });
}

// H.264 and AAC at the default 1280 x 960.
void BM_VideoMp4Default(benchmark::State& s) {
  renderVideo(s, ".mp4", {});
}
// Lossless H.264 (RGB) and FLAC at the default, the picture's own 320 x 240.
void BM_VideoMkvDefault(benchmark::State& s) {
  renderVideo(s, ".mkv", {});
}
BENCHMARK(BM_VideoMp4Default)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VideoMkvDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A second of the demo's screen as it plays: the pictures at sixty retraces from the fifth
// second on.
const std::vector<pc::VgaFrame>& demoPictures() {
  static const std::vector<pc::VgaFrame> pictures = [] {
    std::vector<pc::VgaFrame> taken;
    auto parsed = pc::host::parseHostOptions(
        {"--headless", "--limit=6", std::string(PELZO_SOURCE_DIR) + "/demo/DEMO.MOD"});
    pc::Machine* machine = nullptr;
    std::function<void(uint64_t)> next = [&](uint64_t when) {
      machine->clock.scheduleAt(when, [&] {
        if (taken.size() < 60) taken.push_back(machine->vga.render());
        if (taken.size() < 60)
          next(machine->vga.retraceStartAtOrAfter_ns(machine->clock.now_ns() + 1));
      });
    };
    pc::host::runPelzo(
        *parsed.options, [](std::string_view) {}, [](std::string_view) {},
        [&](pc::Machine& m) {
          machine = &m;
          next(5'000'000'000);
        });
    return taken;
  }();
  return pictures;
}

void writePictures(benchmark::State& state, const std::string& extension,
                   std::optional<pc::host::VideoSize> size) {
  const std::vector<pc::VgaFrame>& pictures = demoPictures();
  if (pictures.size() < 60) {
    state.SkipWithError("the demo showed no pictures");
    return;
  }
  timeVideo(state, extension, [&](const std::string& video) -> std::string {
    pc::host::VideoWriter writer;
    writer.open(video, size);
    for (int64_t i = 0; i < int64_t(kRun_s) * 60; ++i)
      writer.addFrame(pictures[size_t(i) % pictures.size()], i, pc::Vga::Refresh{60, 1});
    return writer.close() ? "" : writer.problem();
  });
}

void BM_VideoWriterMp4Default(benchmark::State& s) {
  writePictures(s, ".mp4", std::nullopt);
}
void BM_VideoWriterMkvDefault(benchmark::State& s) {
  writePictures(s, ".mkv", std::nullopt);
}
BENCHMARK(BM_VideoWriterMp4Default)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VideoWriterMkvDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
