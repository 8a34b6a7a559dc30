#include "program/sound/output.h"

#include <cmath>

#include "program/common/pc_ports.h"
#include "program/sound/dsp_commands.h"

namespace pelzo {
namespace {
constexpr uint16_t kPage = 0x1000;        // paragraphs in a 64 KB DMA page
constexpr uint32_t kReserveStep = 16384;  // bytes taken from the heap at a time
constexpr uint16_t kProbeBytes = 1000;

constexpr uint8_t kMixerOutputControl = 0x0E, kMixerStereo = 0x02, kMixerFilterOff = 0x20;

long nearest(double x) {
  return std::lround(x);
}  // halves away from zero
}  // namespace

uint8_t timeConstantFor(uint16_t frequency_hz, bool stereo) {
  // The DSP plays a byte every (256 - time constant) microseconds; a stereo frame is two bytes.
  if (stereo) {
    const long rate = nearest(256000000.0 / (2.0 * frequency_hz));
    return static_cast<uint8_t>((65536 - rate) >> 8);
  }
  return static_cast<uint8_t>(256 - nearest(1000000.0 / frequency_hz));
}

uint16_t cardRate(uint8_t timeConstant, bool stereo) {
  const uint32_t microsecondsPerFrame = (256u - timeConstant) * (stereo ? 2u : 1u);
  return static_cast<uint16_t>((1000000u + microsecondsPerFrame / 2) / microsecondsPerFrame);
}

SoundOutput::SoundOutput(pc::Machine& machine, const PlayerOptions& options, SbCard& card,
                         SbDsp& dsp, SampleStore& store, Engine& engine, DmaBuffer& dma)
    : machine_(machine),
      options_(options),
      card_(card),
      dsp_(dsp),
      store_(store),
      engine_(engine),
      dma_(dma) {}

// Each half stays in one 64 KB page below A000h, and its page (or the shared page) is taken
// from the heap for good, so nothing else is ever placed where the card reads and the clearing
// never touches memory the output does not own.
bool SoundOutput::reservePage(uint16_t pageSegment) {
  uint32_t pageEnd = uint32_t{pageSegment} + kPage;
  if (pageEnd > pc::Heap::kEndSegment) return false;
  pc::Heap& heap = machine_.dos.heap();
  while (reservedTop_ < pageEnd) {
    uint32_t want = std::min<uint32_t>(kReserveStep, (pageEnd - reservedTop_) * 16u);
    pc::FarPtr block = heap.allocate(want);
    if (block.isNull()) return false;
    reservedTop_ = static_cast<uint16_t>(block.segment + (want + 15) / 16);
  }
  return true;
}

LoadResult SoundOutput::placeOutputBuffers(uint16_t frequency_hz) {
  pc::Heap& heap = machine_.dos.heap();
  // The probe block shows where free memory starts; it is never given back.
  pc::FarPtr probe = heap.allocate(kProbeBytes);
  if (probe.isNull() || probe.segment >= 0x9000) return LoadResult::kNoMemory;
  reservedTop_ = static_cast<uint16_t>(probe.segment + (kProbeBytes + 15) / 16);
  uint16_t page = probe.segment >> 12;
  auto boundary = static_cast<uint16_t>((page + 1) << 12);

  dma_.halfSize = options_.dmaBufferSize;
  if (!reservePage(boundary)) return LoadResult::kNoMemory;
  dma_.halfA = OutputHalf{boundary, 0x0000, static_cast<uint8_t>(boundary >> 12)};
  if (page > 7 || dma_.halfSize < kSharedPageHalfLimit) {
    dma_.halfB = OutputHalf{boundary, 0x8000, static_cast<uint8_t>(boundary >> 12)};
    dma_.halfSize = std::min(dma_.halfSize, kSharedPageHalfLimit);
  } else {
    auto second = static_cast<uint16_t>(boundary + kPage);
    if (!reservePage(second)) return LoadResult::kNoMemory;
    dma_.halfB = OutputHalf{second, 0x0000, static_cast<uint8_t>(second >> 12)};
  }
  for (const OutputHalf* h : {&dma_.halfA, &dma_.halfB})
    machine_.memory.fill(pc::FarPtr{h->segment, 0}, 0, 0x10000);

  dma_.fillSegment = dma_.halfA.segment;
  dma_.fillPointer = dma_.halfA.offset;
  dma_.fillEnd = static_cast<uint16_t>(dma_.halfA.offset + dma_.halfSize);
  dma_.dmaLength = dma_.halfSize;
  dma_.nextDmaOffset = dma_.halfA.offset;
  dma_.nextDmaPage = dma_.halfA.dmaPage;
  dma_.scopeWritePointer =
      static_cast<uint16_t>(dma_.halfA.offset + dma_.halfSize + DmaBuffer::kScopeGap);
  dma_.scopeLaneStride = DmaBuffer::scopeLaneStrideFor(dma_.halfSize);
  for (int k = 0; k < 4; ++k)
    dma_.scopeLaneOffsets[k] =
        static_cast<uint16_t>(dma_.halfSize + DmaBuffer::kScopeGap + k * dma_.scopeLaneStride);

  dma_.timeConstant = timeConstantFor(frequency_hz, card_.stereoOutput);
  dma_.activeMixer = card_.stereoOutput ? MixerKind::kStereo : MixerKind::kMono;

  dma_.halfReady = 0;
  dma_.songEnded = 0;
  dma_.vuHistoryWrite = 0;
  dma_.positionHistoryWrite = 0;
  dma_.vuHistoryRead = DmaBuffer::kVuAreaBytes;
  dma_.positionHistoryRead = DmaBuffer::kPositionAreaBytes;
  return LoadResult::kLoaded;
}

uint16_t SoundOutput::frameRate() const {
  return cardRate(dma_.timeConstant, card_.stereoOutput);
}

void SoundOutput::startCard(uint16_t irq) {
  irq_ = irq;
  dma_.irqVector = io::irqVector(irq);
  if (card_.proCard) {
    machine_.cpu.out(card_.ports().mixerIndex(), kMixerOutputControl);
    dma_.savedOutputControl = machine_.cpu.in(card_.ports().mixerData());
    uint8_t control = dma_.savedOutputControl;
    if (card_.stereoOutput) control |= kMixerStereo;
    if (!options_.outputFilter) control |= kMixerFilterOff;
    machine_.cpu.out(card_.ports().mixerData(), control);
  }

  // The play loop's first refill starts the first block.
  dma_.dmaIdle = 1;
  cardHook_.install(dma_.irqVector);

  dma_.nextHalf = 2;
  dma_.blockDone = 1;
}

void SoundOutput::startBlock(bool withTimeConstant) {
  pc::Cpu& cpu = machine_.cpu;
  uint16_t count = static_cast<uint16_t>(dma_.dmaLength - 2);
  if (dma_.songEnded) {
    // The half holding the song's end: its block runs from the half's usual first byte to the
    // song's last byte. The mixer ends a half only after at least one frame, so that byte is
    // never before the first one.
    count = static_cast<uint16_t>(dma_.songEndPointer - dma_.nextDmaOffset - 1);
    lastBlockTicks_ = blockTicks(count + 1u);
  }
  cpu.out(io::kDmaMask, io::kDmaMaskChannel1);
  cpu.out(io::kDmaFlipFlop, 0);
  cpu.out(io::kDmaMode, io::kDmaSingleReadChannel1);
  cpu.out(io::kDmaAddress1, static_cast<uint8_t>(dma_.nextDmaOffset));
  cpu.out(io::kDmaAddress1, static_cast<uint8_t>(dma_.nextDmaOffset >> 8));
  cpu.out(io::kDmaPage1, dma_.nextDmaPage);
  cpu.out(io::kDmaCount1, static_cast<uint8_t>(count));
  cpu.out(io::kDmaCount1, static_cast<uint8_t>(count >> 8));
  cpu.out(io::kDmaMask, io::kDmaUnmaskChannel1);

  if (withTimeConstant) {
    dsp_.dspWrite(dsp::kSetTimeConstant);
    dsp_.dspWrite(dma_.timeConstant);
  }
  if (card_.proCard) {
    dsp_.dspWrite(dsp::kSetBlockSize);
    dsp_.dspWrite(static_cast<uint8_t>(count));
    dsp_.dspWrite(static_cast<uint8_t>(count >> 8));
    dsp_.dspWrite(dsp::kHighSpeedOutput8);
  } else {
    dsp_.dspWrite(dsp::kOutput8);
    dsp_.dspWrite(static_cast<uint8_t>(count));
    dsp_.dspWrite(static_cast<uint8_t>(count >> 8));
  }
}

void SoundOutput::cardInterrupt() {
  machine_.cpu.in(card_.ports().dataAvailable());  // acknowledges the DSP
  dma_.blockDone = 1;
  if (dma_.halfReady)
    startBlock(false);
  else
    dma_.dmaIdle = 1;  // underrun: the refill routine restarts the card
  // A line on the second controller needs the end of interrupt there too.
  if (irq_ >= 8) machine_.cpu.out(io::kPicSlaveCommand, io::kEndOfInterrupt);
  machine_.cpu.out(io::kPicMasterCommand, io::kEndOfInterrupt);
}

void SoundOutput::setStatusPixel(RefillStatus status) {
  // The timer's display code programs the same plane registers, so no interrupt may come
  // between the plane selection and the store.
  machine_.cpu.cli();
  writeStatus_(status);
  machine_.cpu.sti();
}

bool SoundOutput::refillOutput() {
  bool rendered = false;
  if (!dma_.halfReady && !dma_.songEnded) {
    engine_.mixActive(kFrameLimit);
    rendered = true;
  }
  if (!dma_.halfReady) return rendered;
  if (dma_.dmaIdle) {
    startBlock(true);
    dma_.dmaIdle = 0;
  }
  setStatusPixel(RefillStatus::kWaiting);
  if (!dma_.blockDone) return rendered;
  setStatusPixel(RefillStatus::kRefilling);
  dma_.halfReady = 0;
  dma_.blockDone = 0;
  swapHalves();
  // After the song's end nothing is rendered: the half that has just started is the last.
  if (dma_.songEnded) return rendered;
  engine_.mixActive(kFrameLimit);
  return true;
}

uint32_t SoundOutput::blockTicks(uint32_t bytes) const {
  // (256 - time constant) microseconds a byte; a BIOS tick is 65536 cycles of the timer's input
  // clock.
  const uint64_t cycles = uint64_t{bytes} * (256u - dma_.timeConstant) * io::kTimerInput_hz;
  constexpr uint64_t kCyclesPerTick = 65536ull * 1000000ull;
  return static_cast<uint32_t>((cycles + kCyclesPerTick - 1) / kCyclesPerTick);
}

void SoundOutput::swapHalves() {
  bool toA = dma_.nextHalf == 1;
  const OutputHalf& fill = toA ? dma_.halfA : dma_.halfB;
  const OutputHalf& shown = toA ? dma_.halfB : dma_.halfA;
  uint16_t firstVu = toA ? 0 : DmaBuffer::kVuAreaBytes;
  uint16_t firstPos = toA ? 0 : DmaBuffer::kPositionAreaBytes;

  dma_.vuHistoryReadEnd = dma_.vuHistoryCount;
  dma_.vuHistoryCount = 0;
  dma_.vuHistoryWrite = firstVu;
  dma_.vuHistoryRead = static_cast<uint16_t>(DmaBuffer::kVuAreaBytes - firstVu);
  dma_.vuHistoryReadEnd = static_cast<uint16_t>(dma_.vuHistoryReadEnd + dma_.vuHistoryRead);
  dma_.positionHistoryWrite = firstPos;
  dma_.positionHistoryRead = static_cast<uint16_t>(DmaBuffer::kPositionAreaBytes - firstPos);

  dma_.fillSegment = fill.segment;
  dma_.fillPointer = fill.offset;
  dma_.scopeWritePointer =
      static_cast<uint16_t>(fill.offset + dma_.halfSize + DmaBuffer::kScopeGap);
  dma_.fillEnd = static_cast<uint16_t>(fill.offset + dma_.halfSize);

  dma_.displayHalf = shown.segment;
  dma_.displayScopeOffset = shown.offset;
  dma_.displayScopeEnd = static_cast<uint16_t>(shown.offset + dma_.halfSize / 4);

  dma_.nextDmaPage = fill.dmaPage;
  dma_.nextDmaOffset = fill.offset;
  dma_.nextHalf = toA ? 2 : 1;
  dma_.tickCounter = 0;
  // A block is one byte shorter than its half, and a Sound Blaster Pro's left/right flip-flop
  // runs on across blocks, so every block from half B would start on the right side: it
  // starts one byte in instead. /SB4 is for cards that start every block on the left.
  if (!toA && card_.stereoOutput && !options_.pro40Fix) ++dma_.nextDmaOffset;
}

void SoundOutput::stopPlayback() {
  cardHook_.restore();
  store_.unloadModule();
  if (card_.proCard) {
    dsp_.detectCard();
    machine_.cpu.out(card_.ports().mixerIndex(), kMixerOutputControl);
    machine_.cpu.out(card_.ports().mixerData(), dma_.savedOutputControl);
  }
}

}  // namespace pelzo
