#include "program/module/loader.h"

#include <algorithm>
#include <array>
#include <string>

#include "program/module/pattern_cell.h"

namespace pelzo {
namespace {

// The file's header. The 31-instrument layout is told apart by its tag, whose first two bytes
// are all that is looked at.
constexpr uint32_t kTitleOffset = 0;
constexpr uint32_t kInstrumentRecordsOffset = 20;
constexpr uint32_t kInstrumentRecordBytes = 30;
constexpr uint32_t kFormatTagOffset = 1080;
constexpr uint16_t kFormatTagBytes = 2;
constexpr uint32_t kHeaderBytes = SampleStore::kHeaderBufferBytes;
using Header = std::array<uint8_t, kHeaderBytes>;

// One instrument record; its name comes first. Lengths and repeats count words, high byte first.
constexpr uint32_t kLengthOffset = 22;
constexpr uint32_t kFinetuneOffset = 24;
constexpr uint32_t kVolumeOffset = 25;
constexpr uint32_t kRepeatStartOffset = 26;
constexpr uint32_t kRepeatLengthOffset = 28;

struct Layout {
  uint16_t instruments;
  uint32_t songLengthOffset;
  uint32_t orderListOffset;
  uint32_t patternsOffset;
};
constexpr Layout kLayout31{31, 950, 952, 1084};
constexpr Layout kLayout15{15, 470, 472, 600};

constexpr size_t kMaxFileNameChars = 255;
// Without XMS the whole file and this much beside it must fit the conventional heap.
constexpr uint32_t kLoadReserveBytes = 10240;
// An instrument this short or shorter has no sample data.
constexpr uint16_t kLongestEmptySampleWords = 2;
// A sample's length in bytes is held in 16 bits.
constexpr uint16_t kMaxSampleBytes = 65534;
constexpr uint8_t kMaxVolume = 64;
constexpr uint8_t kFinetuneBits = 0x0F;
// A loop that ends before this byte of the sample counts as none.
constexpr uint32_t kShortestLoopEnd = 3;
constexpr uint8_t kPatternBreak = 0x0D;
constexpr int kCellsPerRow = 4;
constexpr uint32_t kBytesPerKilobyte = 1024;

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
  b.loops = b.end >= kShortestLoopEnd && b.start < b.end;
  return b;
}

// Zeroes every row after the row of the first pattern break, so the sequencer never sees them.
void clearAfterFirstBreak(pc::Memory& memory, pc::FarPtr pattern) {
  constexpr int kCells = kPatternBytes / PatternCell::kBytes;
  constexpr uint32_t kRowBytes = kCellsPerRow * PatternCell::kBytes;
  for (int cell = 0; cell < kCells; ++cell) {
    const PatternCell c =
        PatternCell::read(memory, pattern.plus(static_cast<uint16_t>(cell * PatternCell::kBytes)));
    if (c.effect != kPatternBreak) continue;
    const uint32_t from = static_cast<uint32_t>(cell / kCellsPerRow + 1) * kRowBytes;
    memory.fill(pattern.plus(static_cast<uint16_t>(from)), 0, kPatternBytes - from);
    return;
  }
}

const uint8_t* instrumentRecord(const Header& header, int instrument) {
  return header.data() + kInstrumentRecordsOffset + kInstrumentRecordBytes * (instrument - 1);
}

// The layout, the song length, the header buffer (kept while the module is), the title's bytes
// and the order list; `header` gets a copy of the header buffer.
const Layout& readHeader(pc::Dos& dos, pc::Memory& memory, uint16_t handle, Module& module,
                         Header& header) {
  std::array<uint8_t, kFormatTagBytes> tag{};
  readAt(dos, handle, kFormatTagOffset, tag.data(), kFormatTagBytes);
  const bool tagged = (tag[0] == 'M' && tag[1] == '.') || (tag[0] == 'F' && tag[1] == 'L');
  const Layout& layout = tagged ? kLayout31 : kLayout15;
  module.instrumentCount = layout.instruments;
  // A song has at most 128 positions, whatever the byte says.
  uint8_t songLength = 0;
  readAt(dos, handle, layout.songLengthOffset, &songLength, 1);
  module.songLength = std::min<uint8_t>(songLength, kMaxPositions);

  readAt(dos, memory, handle, 0, module.headerBuffer, kHeaderBytes);
  memory.copyOut(header.data(), module.headerBuffer, kHeaderBytes);
  std::copy_n(header.begin() + kTitleOffset, module.rawTitle.size(), module.rawTitle.begin());

  // Every order byte counts, also those past the song's length: the samples follow the
  // highest pattern any of them names.
  const uint8_t* orderBytes = header.data() + layout.orderListOffset;
  int highestPattern = 0;
  for (int p = 0; p < kMaxPositions; ++p) {
    module.orderList[p] = patternNumber(orderBytes[p]);
    highestPattern = std::max<int>(highestPattern, module.orderList[p]);
  }
  module.patternCount = static_cast<uint16_t>(highestPattern + 1);
  return layout;
}

// One instrument with sample data: its offsets, and its block, filled from `sampleOffset`.
pc::FarPtr readSample(pc::Dos& dos, pc::Memory& memory, SampleStore& store, uint16_t handle,
                      const uint8_t* record, uint32_t sampleOffset, Instrument& instrument) {
  // A sample must fit one segment: a longer one keeps its first 65534 bytes.
  const uint16_t lengthBytes =
      static_cast<uint16_t>(std::min<uint32_t>(2u * be16(record + kLengthOffset), kMaxSampleBytes));
  // The block's first byte stays before the sample, so an offset of 0 is never a sample's.
  const pc::FarPtr block = store.allocModuleBlock(static_cast<uint16_t>(lengthBytes + 1));
  memory.write8(block, 0);
  readAt(dos, memory, handle, sampleOffset, block.plus(1), lengthBytes);

  instrument.hasSampleData = true;
  instrument.volume = std::min(record[kVolumeOffset], kMaxVolume);
  instrument.finetune = record[kFinetuneOffset] & kFinetuneBits;
  const LoopBounds loop = loopBounds(be16(record + kRepeatStartOffset),
                                     be16(record + kRepeatLengthOffset), lengthBytes);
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
  return block;
}

// Every slot empty before the first block is taken, so that a load the store ends for want of
// memory frees only blocks of this module.
void clearSlots(Module& module) {
  for (int k = 1; k <= kMaxInstruments; ++k) {
    module.instruments[k] = Instrument{};
    module.sampleBlocks[k] = pc::FarPtr{};
  }
  module.patterns.fill(pc::FarPtr{});
  module.sampledInstrumentCount = 0;
}

// The module's instruments with their samples, which follow the patterns in the file in the
// order of the records.
void readInstruments(pc::Dos& dos, pc::Memory& memory, SampleStore& store, uint16_t handle,
                     const Layout& layout, const Header& header, Module& module) {
  uint32_t sampleOffset = layout.patternsOffset + uint32_t{kPatternBytes} * module.patternCount;
  for (int k = 1; k <= module.instrumentCount; ++k) {
    const uint8_t* record = instrumentRecord(header, k);
    const uint16_t lengthWords = be16(record + kLengthOffset);
    if (lengthWords > kLongestEmptySampleWords) {
      ++module.sampledInstrumentCount;
      module.sampleBlocks[k] =
          readSample(dos, memory, store, handle, record, sampleOffset, module.instruments[k]);
    }
    // Past all of the sample, also what a sample too long for its block leaves unread, so the
    // next instrument reads its own data.
    sampleOffset += 2u * lengthWords;
  }
}

// The patterns in number order, two to a block.
void readPatterns(pc::Dos& dos, pc::Memory& memory, SampleStore& store, uint16_t handle,
                  const Layout& layout, Module& module) {
  for (int n = 0; n < module.patternCount; ++n) {
    if (n % 2 == 0) {
      module.patterns[n] = store.allocModuleBlock(SampleStore::kPatternPairBytes);
    } else {
      module.patterns[n] = module.patterns[n - 1].plus(kPatternBytes);
    }
    readAt(dos, memory, handle, layout.patternsOffset + uint32_t{kPatternBytes} * n,
           module.patterns[n], kPatternBytes);
    clearAfterFirstBreak(memory, module.patterns[n]);
  }
}

// What the display shows of the module: its title, the instruments' names and the line of
// figures, whose "patterns" are the song's positions: the line has always read so.
void describeModule(const Header& header, uint32_t fileBytes, Module& module) {
  module.title = withoutControlCharacters(module.rawTitle.data(), module.rawTitle.size());
  module.displayNames.fill(std::string());
  for (int k = 1; k <= module.instrumentCount; ++k) {
    module.displayNames[k] =
        withoutControlCharacters(instrumentRecord(header, k), kInstrumentNameChars);
  }
  module.statisticsLine = std::to_string(fileBytes / kBytesPerKilobyte) + " kb, " +
                          std::to_string(module.songLength) + " patterns, " +
                          std::to_string(module.sampledInstrumentCount) + " instruments.";
}

}  // namespace

LoadResult loadModule(pc::Machine& machine, XmsClient& xms, SampleStore& store, Module& module,
                      std::string_view fileName) {
  pc::Dos& dos = machine.dos;
  const std::string name(fileName.substr(0, kMaxFileNameChars));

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

  Header header{};
  const Layout& layout = readHeader(dos, machine.memory, *handle, module, header);
  clearSlots(module);
  readInstruments(dos, machine.memory, store, *handle, layout, header, module);
  readPatterns(dos, machine.memory, store, *handle, layout, module);
  dos.close(*handle);

  describeModule(header, fileBytes, module);
  module.moduleLoaded = true;
  return LoadResult::kLoaded;
}

}  // namespace pelzo
