// Cost of the VGA paths a run uses all the time (video memory stores) and of a rendered frame.
#include <benchmark/benchmark.h>

#include "platform/machine.h"
#include "tests/support/vga_helpers.h"

namespace {

void BM_PlanarStores(benchmark::State& state) {
  pc::Machine m;
  testing_vga::setUnchained240(m);
  testing_vga::outIndexed(m, 0x3C4, 2, 0x07);
  uint16_t offset = 0;
  for (auto _ : state) {
    m.memory.write8(pc::FarPtr{0xA000, offset}, static_cast<uint8_t>(offset));
    offset = static_cast<uint16_t>(offset + 81);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlanarStores);

void BM_RenderFrame(benchmark::State& state) {
  pc::Machine m;
  testing_vga::setUnchained240(m);
  testing_vga::setSplitLine(m, 300);
  pc::VgaFrame frame;
  for (auto _ : state) {
    m.vga.render(frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}
BENCHMARK(BM_RenderFrame);

}  // namespace
