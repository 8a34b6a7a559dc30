// Setting up a list of songs from a command line: the words of each run and its options, for a
// list as long as a whole collection. The time grows in step with the list (the fitted
// complexity is printed).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/player/host_options.h"
#include "host/player/song_list.h"

namespace {

void BM_SongListSetUp(benchmark::State& state) {
  pc::host::HostOptions options;
  options.wavPath = "song.wav";
  options.programWords = {"/S", "/H:22000"};
  for (int64_t i = 0; i < state.range(0); ++i)
    options.programWords.push_back("song-" + std::to_string(i) + ".mod");
  options.programWords.push_back("/L");
  for (auto _ : state) {
    const auto songs = pc::host::wordsPerSong(options.programWords);
    benchmark::DoNotOptimize(pc::host::optionsPerSong(options, songs));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SongListSetUp)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

}  // namespace
