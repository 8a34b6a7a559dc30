// Cost of the sound card in a headless run: one virtual second of stereo output at 44 kHz in
// blocks of 15700 bytes, each restarted from the card's interrupt, into a WAV file.
#include <benchmark/benchmark.h>

#include <string>

#include "host/machine/wav_writer.h"
#include "platform/machine.h"

namespace {

void BM_CardSecondToWav(benchmark::State& state) {
  pc::Machine m;
  pc::host::WavWriter wav;
  wav.open("/dev/null");  // the writing, without filling a disk
  m.soundBlaster.setSink(&wav);
  constexpr uint16_t kLength = 15700 - 1;
  auto dsp = [&](uint8_t v) {
    while (m.cpu.in(0x22C) & 0x80) {
    }
    m.cpu.out(0x22C, v);
  };
  auto start = [&] {
    m.cpu.out(0x0A, 5);
    m.cpu.out(0x0C, 0);
    m.cpu.out(0x0B, 0x49);
    m.cpu.out(0x02, 0);
    m.cpu.out(0x02, 0);
    m.cpu.out(0x83, 5);
    m.cpu.out(0x03, uint8_t(kLength));
    m.cpu.out(0x03, uint8_t(kLength >> 8));
    m.cpu.out(0x0A, 1);
    dsp(0x48);
    dsp(uint8_t(kLength));
    dsp(uint8_t(kLength >> 8));
    dsp(0x91);
  };
  m.cpu.setVector(0x0F, m.cpu.registerRoutine("card", [&](pc::Regs&) {
    m.cpu.in(0x22E);
    start();
    m.cpu.out(0x20, 0x20);
  }));
  m.cpu.out(0x21, uint8_t(m.cpu.in(0x21) & 0x7F));
  m.cpu.out(0x224, 0x0E);
  m.cpu.out(0x225, 0x02);
  dsp(0x40);
  dsp(244);
  start();
  for (auto _ : state) {
    uint64_t until = m.clock.now_ns() + 1'000'000'000;
    while (m.clock.now_ns() < until) m.cpu.hlt();
  }
  state.SetLabel(std::to_string(m.soundBlaster.bytesPlayed()) + " bytes");
  wav.close();
}
BENCHMARK(BM_CardSecondToWav)->Unit(benchmark::kMicrosecond);

}  // namespace
