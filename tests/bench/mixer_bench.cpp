#include <benchmark/benchmark.h>

#include "tests/support/engine_fixture.h"

namespace pelzo {
namespace {

using test::Cell;
using test::EngineRig;
using test::ModSpec;

// Four looping instruments, each started on its own channel in row 0; the song loops, so all
// four channels stay audible and the sequencer ticks as in real play.
ModSpec fourLoopingChannels() {
  ModSpec tune;
  for (int k = 0; k < 4; ++k) {
    tune.instruments.push_back(
        test::sampleOf(test::squareWave(4000, 16 + 8 * k, 90), 64, 0, 100, 1900));
  }
  tune.order = {0};
  test::Pattern p;
  const uint16_t periods[4] = {428, 320, 254, 214};
  for (int k = 0; k < 4; ++k) p.at(0, k) = Cell{periods[k], static_cast<uint8_t>(k + 1), 0, 0};
  tune.patterns = {p};
  return tune;
}

template <bool kStereo>
void mixHalves(benchmark::State& state) {
  EngineRig rig(fourLoopingChannels(), 44000, 30000);
  rig.options.loopModule = true;
  // Run past the start delay so every channel is playing.
  rig.engine->mixMono(40000);
  for (ChannelState& c : rig.engine->channels()) {
    if (c.sampleBlock == 0) state.SkipWithError("a channel is silent");
  }
  int64_t frames = 0;
  for (auto _ : state) {
    rig.rewindHalf();
    rig.output.vuHistoryWrite = 0;
    rig.output.vuHistoryCount = 0;
    rig.output.positionHistoryWrite = 0;
    const uint16_t before = rig.output.fillPointer;
    if constexpr (kStereo) {
      rig.engine->mixStereo(40000);
    } else {
      rig.engine->mixMono(40000);
    }
    frames += static_cast<uint16_t>(rig.output.fillPointer - before) / (kStereo ? 2 : 1);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_MixMono(benchmark::State& state) {
  mixHalves<false>(state);
}
void BM_MixStereo(benchmark::State& state) {
  mixHalves<true>(state);
}

BENCHMARK(BM_MixMono);
BENCHMARK(BM_MixStereo);

}  // namespace
}  // namespace pelzo
