#include "program/module/loader.h"

#include <algorithm>
#include <array>
#include <string>

#include "program/module/pattern_cell.h"

namespace pelzo {
namespace {

constexpr uint32_t kFormatTagOffset = 1080;
constexpr uint32_t kHeaderBytes = SampleStore::kHeaderBufferBytes;
constexpr uint32_t kLoadReserveBytes = 10240;
constexpr uint16_t kMaxSampleBytes = 65534;

struct Layout {
  uint16_t instruments;
  uint32_t songLengthAt;
  uint32_t patternsAt;
};
constexpr Layout kLayout31{31, 950, 1084};
constexpr Layout kLayout15{15, 470, 600};

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string withoutControlCharacters(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] > 31) out += static_cast<char>(bytes[i]);
  }
  return out;
}

// An order byte of 128 or more names a pattern no module can hold; it plays pattern 0.
uint8_t patternNumber(uint8_t orderByte) {
  return orderByte < kMaxPatterns ? orderByte : 0;
}

// Reads `count` bytes at `offset` into the virtual PC's memory; whatever the file does not
// supply (it may be cut short) is zero.
void readAt(pc::Dos& dos, pc::Memory& memory, uint16_t handle, uint32_t offset, pc::FarPtr dst,
            uint16_t count) {
  uint16_t got = 0;
  if (dos.seek(handle, static_cast<int32_t>(offset), pc::Dos::Seek::kSet)) {
    got = dos.read(handle, dst, count).value_or(0);
  }
  if (got < count) memory.fill(dst.plus(got), 0, count - got);
}

// The same into a buffer of the program, which the caller has zeroed.
void readAt(pc::Dos& dos, uint16_t handle, uint32_t offset, uint8_t* dst, uint16_t count) {
  if (!dos.seek(handle, static_cast<int32_t>(offset), pc::Dos::Seek::kSet)) return;
  dos.read(handle, dst, count);
}

struct LoopBounds {
  uint32_t start = 0;  // bytes from the start of the sample
  uint32_t end = 0;
  bool loops = false;
};

LoopBounds loopBounds(uint16_t repeatStartWords, uint16_t repeatLengthWords, uint32_t lengthBytes) {
  LoopBounds b;
  b.start = 2u * repeatStartWords;
  b.end = b.start + 2u * repeatLengthWords;
  if (b.end > lengthBytes) {
    // Some trackers store the repeat start in bytes rather than words.
    b.end -= b.start;
    b.start /= 2;
    b.end += b.start;
  }
  // Even so the loop may reach past the data; the mixer would then play whatever follows.
  b.end = std::min(b.end, lengthBytes);
  b.loops = b.end >= 3 && b.start < b.end;
  return b;
}

// Zeroes every row after the row of the first pattern break, so the sequencer never sees them.
void clearAfterFirstBreak(pc::Memory& memory, pc::FarPtr pattern) {
  for (int cell = 0; cell < 256; ++cell) {
    const PatternCell c =
        PatternCell::read(memory, pattern.plus(static_cast<uint16_t>(cell * PatternCell::kBytes)));
    if (c.effect != 0x0D) continue;
    int nextRow = cell / 4 + 1;
    uint32_t from = static_cast<uint32_t>(nextRow) * 16;
    memory.fill(pattern.plus(static_cast<uint16_t>(from)), 0, kPatternBytes - from);
    return;
  }
}

}  // namespace

LoadResult loadModule(pc::Machine& machine, XmsClient& xms, SampleStore& store, Module& module,
                      std::string_view fileName) {
  pc::Dos& dos = machine.dos;
  pc::Memory& memory = machine.memory;
  const std::string name(fileName.substr(0, 255));

  module.headerBuffer = dos.heap().allocate(kHeaderBytes);
  if (module.headerBuffer.isNull()) return LoadResult::kNoMemory;

  // Reading is all the player does with the file, so a read-only module loads as well.
  auto handle = dos.open(name, pc::Dos::OpenMode::kRead);
  if (!handle) return LoadResult::kFileError;
  const uint32_t fileBytes = dos.size(*handle).value_or(0);

  if (!xms.xmsPresent() && uint64_t{fileBytes} + kLoadReserveBytes > dos.heap().largestFree()) {
    dos.heap().free(module.headerBuffer, kHeaderBytes);
    module.headerBuffer = pc::FarPtr{};
    dos.close(*handle);
    return LoadResult::kNoMemory;
  }

  std::array<uint8_t, 2> tag{};
  readAt(dos, *handle, kFormatTagOffset, tag.data(), 2);
  const bool tagged = (tag[0] == 'M' && tag[1] == '.') || (tag[0] == 'F' && tag[1] == 'L');
  const Layout& layout = tagged ? kLayout31 : kLayout15;
  module.instrumentCount = layout.instruments;
  // A song has at most 128 positions, whatever the byte says.
  uint8_t songLength = 0;
  readAt(dos, *handle, layout.songLengthAt, &songLength, 1);
  module.songLength = std::min<uint8_t>(songLength, kMaxPositions);

  readAt(dos, memory, *handle, 0, module.headerBuffer, kHeaderBytes);
  std::array<uint8_t, kHeaderBytes> header{};
  memory.copyOut(header.data(), module.headerBuffer, kHeaderBytes);

  std::copy_n(header.begin(), module.rawTitle.size(), module.rawTitle.begin());
  module.title = withoutControlCharacters(module.rawTitle.data(), module.rawTitle.size());

  module.statisticsLine = std::to_string(fileBytes / 1024) + " kb, " +
                          std::to_string(module.songLength) + " patterns, ";

  const uint8_t* orderBytes = header.data() + layout.songLengthAt + 2;
  int highestPattern = 0;
  for (int p = 0; p < kMaxPositions; ++p) {
    highestPattern = std::max<int>(highestPattern, patternNumber(orderBytes[p]));
  }
  module.patternCount = static_cast<uint16_t>(highestPattern + 1);
  uint32_t sampleOffset = layout.patternsAt + uint32_t{kPatternBytes} * module.patternCount;

  for (int k = 1; k <= kMaxInstruments; ++k) {
    module.instruments[k] = Instrument{};
    module.sampleBlocks[k] = pc::FarPtr{};
    module.displayNames[k] = std::string(1, '\x01');
  }
  module.patterns.fill(pc::FarPtr{});
  module.sampledInstrumentCount = 0;

  for (int k = 1; k <= module.instrumentCount; ++k) {
    const uint8_t* record = header.data() + 20 + 30 * (k - 1);
    Instrument& instrument = module.instruments[k];
    const std::string instrumentName = withoutControlCharacters(record, 22);
    const uint16_t lengthWords = be16(record + 22);
    if (lengthWords <= 2) {
      instrument.volume = 0;
      instrument.finetune = 0;
      module.displayNames[k] = std::string(1, '\x01') + instrumentName;
      sampleOffset += 2u * lengthWords;
      continue;
    }
    module.displayNames[k] = std::string(1, '\x00') + instrumentName;
    ++module.sampledInstrumentCount;

    // A sample must fit one segment: a longer one keeps its first 65534 bytes, and the file
    // offset still moves past all of it, so later instruments read their own data.
    const uint32_t fileLengthBytes = 2u * lengthWords;
    const uint16_t lengthBytes =
        static_cast<uint16_t>(std::min<uint32_t>(fileLengthBytes, kMaxSampleBytes));
    const pc::FarPtr block = store.allocModuleBlock(static_cast<uint16_t>(lengthBytes + 1));
    memory.write8(block, 0);
    readAt(dos, memory, *handle, sampleOffset, block.plus(1), lengthBytes);
    sampleOffset += fileLengthBytes;

    instrument.volume = std::min<uint8_t>(record[25], 64);
    instrument.finetune = record[24] & 0x0F;

    const LoopBounds loop = loopBounds(be16(record + 26), be16(record + 28), lengthBytes);
    instrument.dataSegment = block.segment;
    instrument.dataStart = static_cast<uint16_t>(block.offset + 1);
    instrument.dataEnd = static_cast<uint16_t>(instrument.dataStart + lengthBytes);
    if (loop.loops) {
      instrument.loopStart = static_cast<uint16_t>(instrument.dataStart + loop.start);
      instrument.loopEnd = static_cast<uint16_t>(instrument.dataStart + loop.end);
    } else {
      instrument.loopStart = 0;
      instrument.loopEnd = instrument.dataEnd;
    }
    module.sampleBlocks[k] = block;
  }

  module.statisticsLine += std::to_string(module.sampledInstrumentCount) + " instruments.";

  for (int p = 0; p < kMaxPositions; ++p) module.orderList[p] = patternNumber(orderBytes[p]);

  for (int n = 0; n < module.patternCount; ++n) {
    if (n % 2 == 0) {
      module.patterns[n] = store.allocModuleBlock(SampleStore::kPatternPairBytes);
    } else {
      module.patterns[n] = module.patterns[n - 1].plus(kPatternBytes);
    }
    readAt(dos, memory, *handle, layout.patternsAt + uint32_t{kPatternBytes} * n,
           module.patterns[n], kPatternBytes);
    clearAfterFirstBreak(memory, module.patterns[n]);
  }

  dos.close(*handle);
  module.moduleLoaded = true;
  return LoadResult::kLoaded;
}

}  // namespace pelzo
