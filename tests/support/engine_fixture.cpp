#include "tests/support/engine_fixture.h"

#include <algorithm>
#include <stdexcept>

namespace pelzo::test {

void placeModule(pc::Machine& machine, const ModSpec& spec, Module& module) {
  pc::Heap& heap = machine.dos.heap();
  module = Module{};
  module.instrumentCount = spec.fifteenInstruments ? 15 : 31;
  module.songLength = spec.songLength ? *spec.songLength : static_cast<uint8_t>(spec.order.size());
  std::copy(spec.order.begin(), spec.order.end(), module.orderList.begin());
  const uint8_t highest = *std::max_element(module.orderList.begin(), module.orderList.end());
  module.patternCount = static_cast<uint16_t>(std::max<size_t>(highest + 1u, spec.patterns.size()));

  for (size_t k = 0; k < spec.instruments.size(); ++k) {
    const SampleSpec& s = spec.instruments[k];
    Instrument& inst = module.instruments[k + 1];
    const uint16_t words =
        s.lengthWords ? *s.lengthWords : static_cast<uint16_t>((s.data.size() + 1) / 2);
    if (words <= 2) continue;
    ++module.sampledInstrumentCount;
    const uint32_t bytes = 2u * words;
    const pc::FarPtr block = heap.allocate(bytes + 1);
    if (block.isNull()) throw std::runtime_error("test module does not fit the heap");
    module.sampleBlocks[k + 1] = block;
    std::vector<uint8_t> data(bytes, 0);
    std::copy_n(s.data.begin(), std::min<size_t>(s.data.size(), bytes), data.begin());
    machine.memory.copyIn(block.plus(1), data.data(), bytes);
    inst.volume = std::min<uint8_t>(s.volume, 64);
    inst.finetune = s.finetune & 0x0F;
    uint32_t loopStart = 2u * s.repeatStart;
    uint32_t loopEnd = loopStart + 2u * s.repeatLength;
    if (loopEnd > bytes) {
      loopEnd -= loopStart;
      loopStart /= 2;
      loopEnd += loopStart;
    }
    loopEnd = std::min(loopEnd, bytes);
    inst.dataSegment = block.segment;
    inst.dataStart = static_cast<uint16_t>(block.offset + 1);
    inst.dataEnd = static_cast<uint16_t>(inst.dataStart + bytes);
    if (loopEnd < 3) {
      inst.loopStart = 0;
      inst.loopEnd = inst.dataEnd;
    } else {
      inst.loopStart = static_cast<uint16_t>(inst.dataStart + loopStart);
      inst.loopEnd = static_cast<uint16_t>(inst.dataStart + loopEnd);
    }
  }

  pc::FarPtr pairBlock{};
  for (int n = 0; n < module.patternCount; ++n) {
    if (n % 2 == 0) {
      pairBlock = heap.allocate(2 * kPatternBytes);
      if (pairBlock.isNull()) throw std::runtime_error("test patterns do not fit the heap");
    }
    const pc::FarPtr at = pairBlock.plus(static_cast<uint16_t>((n % 2) * kPatternBytes));
    module.patterns[n] = at;
    std::vector<uint8_t> bytes(kPatternBytes, 0);
    if (static_cast<size_t>(n) < spec.patterns.size()) {
      for (int i = 0; i < 256; ++i) {
        const Cell& c = spec.patterns[n].cells[i];
        bytes[4 * i] = static_cast<uint8_t>((c.instrument & 0x10) | ((c.period >> 8) & 0x0F));
        bytes[4 * i + 1] = static_cast<uint8_t>(c.period);
        bytes[4 * i + 2] = static_cast<uint8_t>(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F));
        bytes[4 * i + 3] = c.param;
      }
    }
    machine.memory.copyIn(at, bytes.data(), kPatternBytes);
  }
  module.moduleLoaded = true;
}

EngineRig::EngineRig(const ModSpec& spec, uint16_t frequency_hz, uint16_t halfSize)
    : machine(std::make_unique<pc::Machine>()) {
  placeModule(*machine, spec, module);
  engine = std::make_unique<Engine>(machine->memory, module, options, output);
  engine->setTiming(frequency_hz);
  engine->resetPlayback();

  output.halfSize = halfSize;
  output.scopeLaneStride = static_cast<uint16_t>(halfSize / 4 + 100);
  half =
      machine->dos.heap().allocate(halfSize + DmaBuffer::kScopeGap + 4u * output.scopeLaneStride);
  if (half.isNull()) throw std::runtime_error("no room for the output half");
  machine->memory.fill(half, 0, halfSize + DmaBuffer::kScopeGap + 4u * output.scopeLaneStride);
  output.fillSegment = half.segment;
  rewindHalf();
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
