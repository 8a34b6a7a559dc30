/*
 * Builds an engine test rig on a fresh machine. The module is written to a temporary file and
 * loaded through the program's loader into XMS-backed sample storage, then an Engine is made,
 * timed and reset. One DOS heap block holds the output half, a gap and four scope lanes.
 * rewindHalf points the fill and scope pointers back to the block's start, and the mix methods
 * copy out what the engine wrote from the fill pointer's earlier position.
 */
#include "tests/support/engine_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "program/module/loader.h"

namespace pelzo::test {

namespace {

// Writes the module to a file of its own and loads it as the program does.
void loadSpec(EngineRig& rig, const ModSpec& tune) {
  // The pid and a process-wide counter give each load its own file name, even across parallel test
  // processes or threads.
  static std::atomic<int> serial{0};
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) /
      ("pelzo_engine_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".MOD");
  writeFile(path.string(), buildMod(tune));
  const LoadResult result =
      loadModule(*rig.machine, *rig.xms, *rig.store, rig.module, path.string());
  // The file is removed before the result is checked, so a failed load leaves no file behind.
  std::filesystem::remove(path);
  if (result != LoadResult::kLoaded) throw std::runtime_error("the test module did not load");
}

}  // namespace

EngineRig::EngineRig(const ModSpec& tune, uint16_t frequency_hz, uint16_t halfSize,
                     const pc::MachineConfig& config)
    : machine(std::make_unique<pc::Machine>(config)) {
  // Order matters: XMS is initialised before the store uses it, and the module is loaded before
  // the Engine is built on it.
  xms = std::make_unique<XmsClient>(*machine);
  xms->xmsInit();
  store = std::make_unique<SampleStore>(*machine, *xms, module);
  loadSpec(*this, tune);
  engine = std::make_unique<Engine>(machine->memory, module, options, output);
  engine->setTiming(frequency_hz);
  engine->resetPlayback();

  output.halfSize = halfSize;
  output.scopeLaneStride = DmaBuffer::scopeLaneStrideFor(halfSize);
  // The block holds the half, then kScopeGap bytes, then four lanes of scopeLaneStride bytes each;
  // scopeByte reads lanes by this layout.
  half =
      machine->dos.heap().allocate(halfSize + DmaBuffer::kScopeGap + 4u * output.scopeLaneStride);
  if (half.isNull()) throw std::runtime_error("no room for the output half");
  machine->memory.fill(half, 0, halfSize + DmaBuffer::kScopeGap + 4u * output.scopeLaneStride);
  output.fillSegment = half.segment;
  rewindHalf();
  // At 16000 Hz, (48000 + 4000) / 8000 is 6 in integer division, so the interval is 360.
  output.historyInterval = static_cast<uint16_t>(60 * ((frequency_hz * 3u + 4000u) / 8000u));
}

void EngineRig::rewindHalf() {
  output.fillPointer = half.offset;
  output.fillEnd = static_cast<uint16_t>(half.offset + output.halfSize);
  output.scopeWritePointer =
      static_cast<uint16_t>(half.offset + output.halfSize + DmaBuffer::kScopeGap);
  output.halfReady = 0;
}

std::vector<uint8_t> EngineRig::collect(uint16_t from) {
  // The difference is cast to 16 bits, like the segment offsets it comes from.
  std::vector<uint8_t> bytes(static_cast<uint16_t>(output.fillPointer - from));
  machine->memory.copyOut(bytes.data(), pc::FarPtr{output.fillSegment, from},
                          static_cast<uint32_t>(bytes.size()));
  return bytes;
}

std::vector<uint8_t> EngineRig::mixMono(uint32_t frames) {
  const uint16_t from = output.fillPointer;
  engine->mixMono(static_cast<uint16_t>(frames));
  return collect(from);
}

std::vector<uint8_t> EngineRig::mixStereo(uint32_t frames) {
  const uint16_t from = output.fillPointer;
  engine->mixStereo(static_cast<uint16_t>(frames));
  return collect(from);
}

void EngineRig::playRows(int rows) {
  SequencerState& s = engine->state();
  for (int decoded = 0; decoded < rows;) {
    // A countdown of 1 means the coming tick decodes a row, so the loop stops right after the tick
    // that decodes the last row asked for.
    if (s.tickCountdown == 1) ++decoded;
    engine->sequencerTick();
  }
}

uint8_t EngineRig::scopeByte(int lane, int index) const {
  const uint16_t offset = static_cast<uint16_t>(
      half.offset + output.halfSize + DmaBuffer::kScopeGap + lane * output.scopeLaneStride + index);
  return machine->memory.read8(pc::FarPtr{half.segment, offset});
}

Pattern patternWith(const std::vector<PlacedCell>& cells) {
  Pattern p;
  for (const PlacedCell& c : cells) p.at(c.row, c.channel) = c.cell;
  return p;
}

SampleSpec sampleOf(std::vector<int8_t> data, uint8_t volume, uint8_t finetune,
                    uint16_t repeatStartWords, uint16_t repeatLengthWords) {
  SampleSpec s;
  s.name = "sample";
  s.data = std::move(data);
  s.volume = volume;
  s.finetune = finetune;
  s.repeatStart = repeatStartWords;
  s.repeatLength = repeatLengthWords;
  return s;
}

}  // namespace pelzo::test
