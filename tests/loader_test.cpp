// Loading MOD files: both layouts, instruments, loops, order list, patterns and bad input.
#include "program/module/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"

namespace {

using pelzo::LoadResult;
using pelzo::Module;
using pelzo::SampleStore;
using pelzo::XmsClient;
using pelzo::test::buildMod;
using pelzo::test::Cell;
using pelzo::test::ModSpec;
using pelzo::test::Pattern;
using pelzo::test::SampleSpec;

// Fixture that gives each test its own directory for MOD files and, through boot, a fresh emulated
// machine with its XMS client, module and sample store; output_ gathers everything the program
// prints and is never cleared between boots within one test.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart the directories of concurrently running test
    // processes and of different tests.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("pelzo_loader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces every emulated object, so each call starts from untouched heap and XMS state. The
  // order matters: the XMS client needs the machine, and the sample store is built on the machine,
  // the initialised client and the module, so all three must exist first.
  void boot(const pc::MachineConfig& config = {}) {
    machine_ = std::make_unique<pc::Machine>(config);
    machine_->dos.setOutput([this](std::string_view text) { output_ += text; });
    xms_ = std::make_unique<XmsClient>(*machine_);
    xms_->xmsInit();
    module_ = std::make_unique<Module>();
    store_ = std::make_unique<SampleStore>(*machine_, *xms_, *module_);
  }

  // Writes the bytes into the test directory under the given name and returns the full path for
  // the loader; repeated loads in one test overwrite the same SONG.MOD.
  std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "SONG.MOD") {
    std::string path = (dir_ / name).string();
    pelzo::test::writeFile(path, bytes);
    return path;
  }

  // Boots first, so every load sees a new module and machine; tests that loop over cases rely on
  // this to keep one case's blocks and names out of the next.
  LoadResult load(const std::vector<uint8_t>& bytes, const pc::MachineConfig& config = {}) {
    boot(config);
    return pelzo::loadModule(*machine_, *xms_, *store_, *module_, write(bytes));
  }

  // Runs the load as a program, for the paths that end it.
  int loadAsProgram(const std::vector<uint8_t>& bytes, const pc::MachineConfig& config) {
    boot(config);
    std::string path = write(bytes);
    // Unlike load, the loader runs inside machine_->run, so a path that ends the program yields
    // its exit code instead of a LoadResult; the path is written before the lambda and captured by
    // reference.
    return machine_->run([&] { pelzo::loadModule(*machine_, *xms_, *store_, *module_, path); });
  }

  // Copies the instrument's sample out of emulated memory, from dataStart up to dataEnd within its
  // segment; instruments are numbered from 1, so slot 1 holds the first sample of the spec.
  std::vector<uint8_t> sampleBytes(int slot) {
    const pelzo::Instrument& in = module_->instruments[slot];
    std::vector<uint8_t> out(in.dataEnd - in.dataStart);
    machine_->memory.copyOut(out.data(), pc::FarPtr{in.dataSegment, in.dataStart},
                             static_cast<uint32_t>(out.size()));
    return out;
  }
  // Copies one whole pattern: 64 rows of 16 bytes, four channels of 4 bytes each, so row r,
  // channel c, byte b sits at 16r + 4c + b.
  std::vector<uint8_t> patternBytes(int n) {
    std::vector<uint8_t> out(1024);
    machine_->memory.copyOut(out.data(), module_->patterns[n], 1024);
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<XmsClient> xms_;
  std::unique_ptr<Module> module_;
  std::unique_ptr<SampleStore> store_;
  std::string output_;
};

// Consecutive values from first; the cast to int8_t wraps them, so ramp(300, -100) runs up to 127
// and carries on from -128.
std::vector<int8_t> ramp(size_t n, int first = 0) {
  std::vector<int8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>(first + i);
  return v;
}

// Reinterprets the signed samples as the unsigned bytes read back from emulated memory, so -1
// compares as 255.
std::vector<uint8_t> asBytes(const std::vector<int8_t>& v) {
  return {v.begin(), v.end()};
}

SampleSpec sample(std::vector<int8_t> data, std::string name = "") {
  SampleSpec s;
  s.name = std::move(name);
  s.data = std::move(data);
  return s;
}
// Repeat start and length go into the header as given; LoopBounds shows how the loader turns them
// into byte offsets.
SampleSpec looped(std::vector<int8_t> data, uint16_t repeatStart, uint16_t repeatLength) {
  SampleSpec s = sample(std::move(data));
  s.repeatStart = repeatStart;
  s.repeatLength = repeatLength;
  return s;
}
// Stores raw volume and finetune bytes as written to the header, for tests of how the loader caps
// and masks them.
SampleSpec withBytes(std::vector<int8_t> data, uint8_t volume, uint8_t finetune,
                     std::string name = "") {
  SampleSpec s = sample(std::move(data), std::move(name));
  s.volume = volume;
  s.finetune = finetune;
  return s;
}

// Each case pairs a format tag with the instrument count it must select: the first three give the
// 31-instrument layout, while near misses such as M!K! or the shifted xM.K fall back to 15.
TEST_F(LoaderTest, FormatTagChoosesTheLayout) {
  struct Case {
    const char* tag;
    uint16_t instruments;
  };
  for (Case c :
       {Case{"M.K.", 31}, Case{"FLT4", 31}, Case{"FLxx", 31}, Case{"M!K!", 15}, Case{"xM.K", 15}}) {
    ModSpec tune;
    tune.tag = c.tag;
    tune.order = {0};
    ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded) << c.tag;
    EXPECT_EQ(module_->instrumentCount, c.instruments) << c.tag;
  }
}

// With 15 instruments the header ends at byte 600 (20 title bytes, 15 entries of 30, two single
// bytes, 128 order bytes, no tag), so pattern 0 starts there and file byte 1080 is pattern byte
// 480.
TEST_F(LoaderTest, OtherTagReadsEverythingAtTheFifteenInstrumentOffsets) {
  ModSpec tune;
  tune.fifteenInstruments = true;
  tune.title = "OLD SONG";
  tune.order = {1, 0, 1};
  tune.instruments = {sample(ramp(100), "bass")};
  tune.patterns.resize(2);
  tune.patterns[1].at(0, 0) = Cell{428, 1, 0xC, 0x20};
  std::vector<uint8_t> bytes = buildMod(tune);
  bytes[1080] = 'M';  // inside pattern 0, where the tag of the longer layout would be
  bytes[1081] = '!';
  ASSERT_EQ(load(bytes), LoadResult::kLoaded);
  EXPECT_EQ(module_->instrumentCount, 15);
  EXPECT_EQ(module_->title, "OLD SONG");
  EXPECT_EQ(module_->songLength, 3);
  EXPECT_EQ(module_->orderList[0], 1);
  EXPECT_EQ(module_->orderList[2], 1);
  EXPECT_EQ(module_->patternCount, 2);
  // Byte 2 of a cell packs the instrument's low nibble above the effect, so instrument 1 with
  // effect C reads 0x1C.
  EXPECT_EQ(patternBytes(1)[2], 0x1C);
  EXPECT_EQ(patternBytes(0)[480], 'M');
  EXPECT_EQ(sampleBytes(1), asBytes(ramp(100)));
  EXPECT_EQ(module_->displayNames[1], "bass");
  EXPECT_TRUE(module_->instruments[1].hasSampleData);
  // Slots 16 to 31 lie beyond the older layout and stay unnamed and without data.
  for (int k = 16; k <= 31; ++k) {
    EXPECT_EQ(module_->displayNames[k], "") << k;
    EXPECT_FALSE(module_->instruments[k].hasSampleData) << k;
  }
}

TEST_F(LoaderTest, SampleBlockHoldsTheDataFromItsSecondByte) {
  ModSpec tune;
  tune.order = {0, 1};
  tune.instruments = {sample(ramp(300, -100), "lead"), sample(ramp(64, 7), "kick")};
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  for (int k : {1, 2}) {
    const pelzo::Instrument& in = module_->instruments[k];
    EXPECT_EQ(module_->sampleBlocks[k].segment, in.dataSegment);
    EXPECT_EQ(in.dataStart, module_->sampleBlocks[k].offset + 1);
    // An unlooped sample is recorded as loopStart 0 and loopEnd at the data's end.
    EXPECT_EQ(in.loopStart, 0);
    EXPECT_EQ(in.loopEnd, in.dataEnd);
  }
  EXPECT_EQ(sampleBytes(1), asBytes(ramp(300, -100)));
  EXPECT_EQ(sampleBytes(2), asBytes(ramp(64, 7)));
  // Patterns come in pairs: the odd one lies in the second half of the even one's block.
  EXPECT_EQ(module_->patterns[1], module_->patterns[0].plus(1024));
  // The order list only names patterns 0 and 1, so no block exists for pattern 2.
  EXPECT_TRUE(module_->patterns[2].isNull());
  // The header buffer keeps the raw header: byte 950 follows the title and 31 entries of 30 bytes
  // (20 + 930) and holds the song length, 2 here.
  EXPECT_TRUE(machine_->memory.read8(module_->headerBuffer.plus(950)) == 2);
}

// The instruments of 2 and 4 bytes and the empty one get neither a block nor volume or finetune;
// the third one's data still reads correctly, so the skipped bytes were stepped over in the file.
// Slot 5 was never given a name, and only slot 3 counts as sampled.
TEST_F(LoaderTest, InstrumentsOfOneOrTwoWordsGetNoDataAndTheirBytesAreSkipped) {
  ModSpec tune;
  tune.order = {0};
  tune.instruments = {sample(ramp(2, 90), "one"), sample(ramp(4, 80), "two"),
                      withBytes(ramp(6, 70), 30, 0, "three"), withBytes({}, 40, 5, "none")};
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  for (int k : {1, 2, 4}) {
    EXPECT_EQ(module_->instruments[k].dataSegment, 0) << k;
    EXPECT_EQ(module_->instruments[k].volume, 0) << k;
    EXPECT_EQ(module_->instruments[k].finetune, 0) << k;
    EXPECT_TRUE(module_->sampleBlocks[k].isNull()) << k;
  }
  EXPECT_EQ(module_->displayNames[1], "one");
  EXPECT_EQ(module_->displayNames[2], "two");
  EXPECT_EQ(module_->displayNames[3], "three");
  EXPECT_EQ(module_->displayNames[5], "");
  for (int k : {1, 2, 4, 5}) EXPECT_FALSE(module_->instruments[k].hasSampleData) << k;
  EXPECT_TRUE(module_->instruments[3].hasSampleData);
  EXPECT_EQ(module_->sampledInstrumentCount, 1);
  EXPECT_EQ(sampleBytes(3), asBytes(ramp(6, 70)));
  EXPECT_EQ(module_->instruments[3].volume, 30);
}

// Each pair is written as raw header bytes: volumes 65 and 255 both cap to 64, and finetune 0xF7
// keeps 7, 0x1F keeps 15 and 0x08 keeps 8.
TEST_F(LoaderTest, VolumeIsCappedAndOnlyTheLowNibbleOfFinetuneSurvives) {
  ModSpec tune;
  tune.order = {0};
  for (auto [volume, finetune] :
       std::vector<std::pair<uint8_t, uint8_t>>{{64, 0x00}, {65, 0xF7}, {255, 0x1F}, {0, 0x08}}) {
    tune.instruments.push_back(withBytes(ramp(10), volume, finetune));
  }
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  EXPECT_EQ(module_->instruments[1].volume, 64);
  EXPECT_EQ(module_->instruments[2].volume, 64);
  EXPECT_EQ(module_->instruments[2].finetune, 7);
  EXPECT_EQ(module_->instruments[3].volume, 64);
  EXPECT_EQ(module_->instruments[3].finetune, 15);
  EXPECT_EQ(module_->instruments[4].volume, 0);
  EXPECT_EQ(module_->instruments[4].finetune, 8);
}

TEST_F(LoaderTest, LoopBounds) {
  struct Case {
    uint16_t words, repeatStart, repeatLength;
    int loopStart, loopEnd;  // bytes from the sample's start; -1: no loop
  };
  // Lengths count 2-byte words: 1000 words are 2000 bytes, and repeat 100+1 gives bytes 200 to
  // 202. When the doubled start and length run past the data, as 800+400 does (1600 + 800 > 2000),
  // the start is read as bytes instead, giving 800 to 1600; an end still past the data is clamped
  // to 2000, and a start beyond that clamped end leaves no loop.
  const std::vector<Case> cases = {
      {1000, 100, 1, 200, 202},  // a 2-byte loop still loops
      {1000, 0, 1, -1, -1},      // ends below byte 3
      {1000, 0, 2, 0, 4},        // from the very first byte
      {1000, 500, 500, 1000, 2000},
      {1000, 800, 400, 800, 1600},  // the repeat start was a count of bytes
      {1000, 100, 0, -1, -1},       // no length, no loop
      {1000, 1800, 100, 1800, 2000},
      {1000, 0xFFFF, 0xFFFF, -1, -1},  // start lands past the clamped end
      {1000, 1500, 400, 1500, 2000},   // still beyond the data: clamped to its end
      {1000, 0, 0xFFFF, 0, 2000},
  };
  ModSpec tune;
  tune.order = {0};
  for (const Case& c : cases) {
    // Zero-filled data of the stated length; only the header's repeat fields differ between cases.
    tune.instruments.push_back(
        looped(std::vector<int8_t>(2 * c.words), c.repeatStart, c.repeatLength));
  }
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  for (size_t i = 0; i < cases.size(); ++i) {
    const pelzo::Instrument& in = module_->instruments[i + 1];
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "repeat " << c.repeatStart << "+" << c.repeatLength);
    EXPECT_EQ(in.dataEnd, in.dataStart + 2 * c.words);
    // Without a loop, loopStart is plain 0 rather than an offset from dataStart, and loopEnd is
    // the data's end.
    if (c.loopStart < 0) {
      EXPECT_EQ(in.loopStart, 0);
      EXPECT_EQ(in.loopEnd, in.dataEnd);
    } else {
      EXPECT_EQ(in.loopStart, in.dataStart + c.loopStart);
      EXPECT_EQ(in.loopEnd, in.dataStart + c.loopEnd);
    }
  }
}

// Only the first two order entries are played, but the loader still looks at the entries past the
// song length: entry 5 names pattern 5, so six patterns are read before the samples, and the
// sample bytes coming out right show the file position accounted for all of them.
TEST_F(LoaderTest, HigherPatternsBeyondTheSongLengthAreLoadedBeforeTheSamples) {
  ModSpec tune;
  tune.order = {0, 1, 0, 0, 0, 5};
  tune.songLength = 2;
  tune.instruments = {sample(ramp(50, 3))};
  tune.patterns.resize(6);
  tune.patterns[5].at(63, 3) = Cell{0, 0, 0xA, 0x55};
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  EXPECT_EQ(module_->songLength, 2);
  EXPECT_EQ(module_->patternCount, 6);
  EXPECT_EQ(module_->orderList[5], 5);
  // Row 63, channel 3, byte 3 is 16·63 + 4·3 + 3 = 1023, the last byte of the pattern.
  EXPECT_EQ(patternBytes(5)[1023], 0x55);
  EXPECT_FALSE(module_->patterns[5].isNull());
  EXPECT_TRUE(module_->patterns[6].isNull());
  EXPECT_EQ(sampleBytes(1), asBytes(ramp(50, 3)));
}

// Pattern 0 breaks (effect D) on row 10, so rows 11 to 63 are zeroed, including the later break on
// row 20; pattern 1 breaks on its last row and keeps everything; pattern 2 has no break.
TEST_F(LoaderTest, RowsAfterTheFirstBreakAreCleared) {
  ModSpec tune;
  tune.order = {0, 1, 2};
  tune.patterns.resize(3);
  for (auto& p : tune.patterns)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 4; ++c) p.at(r, c) = Cell{428, 1, 0xC, static_cast<uint8_t>(r)};
  tune.patterns[0].at(10, 2) = Cell{0, 0, 0xD, 0x00};
  tune.patterns[0].at(10, 3) = Cell{0, 0, 0xC, 0x30};
  tune.patterns[0].at(20, 0) = Cell{0, 0, 0xD, 0x05};  // only the first break counts
  tune.patterns[1].at(63, 0) = Cell{0, 0, 0xD, 0x10};
  std::vector<uint8_t> bytes = buildMod(tune);
  ASSERT_EQ(load(bytes), LoadResult::kLoaded);

  // Pattern 0 starts after the 1084-byte header; its first 11 rows, 176 bytes, must survive and
  // the rest be zero.
  std::vector<uint8_t> expect(bytes.begin() + 1084, bytes.begin() + 1084 + 11 * 16);
  expect.resize(1024, 0);
  EXPECT_EQ(patternBytes(0), expect);
  EXPECT_EQ(patternBytes(0)[10 * 16 + 15], 0x30) << "the break's row stays whole";
  std::vector<uint8_t> whole(bytes.begin() + 1084 + 1024, bytes.begin() + 1084 + 2048);
  EXPECT_EQ(patternBytes(1), whole) << "a break in row 63 clears nothing";
  EXPECT_EQ(patternBytes(2)[63 * 16 + 3], 63);
}

TEST_F(LoaderTest, TitleAndNamesLoseControlCharacters) {
  ModSpec tune;
  tune.order = {0};
  // The nine title bytes lose 0x01, the tab and 0x1F, while the space and 0x7F stay; the name
  // loses ESC and also its embedded NUL, and the bytes after the NUL are still read.
  tune.title = std::string(
      "\x01"
      "A\tB\x1F"
      "C \x7F"
      "D",
      9);
  tune.instruments = {sample(ramp(8), std::string("\x1Bsn\x00"
                                                  "are",
                                                  7))};
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  EXPECT_EQ(module_->title,
            "ABC \x7F"
            "D");
  // rawTitle keeps the bytes as found in the file.
  EXPECT_EQ(module_->rawTitle[0], 0x01);
  EXPECT_EQ(module_->displayNames[1], "snare");

  // The same spec is loaded again with an empty title; load boots afresh.
  tune.title.clear();
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  EXPECT_EQ(module_->title, "");
}

// The figures are the file size in whole kilobytes, the song length (42 here, though only pattern
// 0 exists) and the instruments with data, which ShortFilesLoadWithZeros shows as 0 for
// zero-filled files.
TEST_F(LoaderTest, StatisticsLine) {
  ModSpec tune;
  tune.fifteenInstruments = true;
  tune.order = std::vector<uint8_t>(42, 0);
  for (int k = 0; k < 15; ++k) tune.instruments.push_back(sample(ramp(100)));
  std::vector<uint8_t> bytes = buildMod(tune);
  // Zero padding brings the file to 123880 bytes; 123880 / 1024 is 120.98, shown as 120.
  bytes.resize(120 * 1024 + 1000);
  ASSERT_EQ(load(bytes), LoadResult::kLoaded);
  EXPECT_EQ(module_->statisticsLine, "120 kb, 42 patterns, 15 instruments.");
  EXPECT_TRUE(module_->moduleLoaded);
}

// The header buffer is taken before the file is opened and is kept when opening fails, costing
// exactly its 4096 bytes of heap.
TEST_F(LoaderTest, MissingFileOrDirectoryIsAFileError) {
  boot();
  const uint32_t heapBefore = machine_->dos.heap().totalFree();
  EXPECT_EQ(pelzo::loadModule(*machine_, *xms_, *store_, *module_, (dir_ / "NONE.MOD").string()),
            LoadResult::kFileError);
  EXPECT_FALSE(module_->headerBuffer.isNull()) << "the header buffer stays";
  EXPECT_EQ(machine_->dos.heap().totalFree(), heapBefore - 4096);
  // A fresh machine, then a directory path instead of a file, which fails the same way.
  boot();
  EXPECT_EQ(pelzo::loadModule(*machine_, *xms_, *store_, *module_, dir_.string()),
            LoadResult::kFileError);
  EXPECT_FALSE(module_->moduleLoaded);
}

TEST_F(LoaderTest, AReadOnlyFileLoads) {
  ModSpec tune;
  tune.order = {0};
  tune.instruments = {sample(ramp(10))};
  boot();
  std::string path = write(buildMod(tune));
  // The file loses its write permission before loading; the loader must still read it and close
  // its handle.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(pelzo::loadModule(*machine_, *xms_, *store_, *module_, path), LoadResult::kLoaded);
  EXPECT_EQ(sampleBytes(1), asBytes(ramp(10)));
  EXPECT_EQ(machine_->dos.openFileCount(), 0u) << "closed after loading";
}

// Without XMS and with 48 KB of conventional memory, the 52108-byte file cannot fit, so the loader
// must return kNoMemory without printing, release the header buffer and leave the heap as it found
// it.
TEST_F(LoaderTest, WithoutXmsAFileThatCannotFitIsRefusedBeforeAnyBlock) {
  pc::MachineConfig config;
  config.xms = false;
  config.conventionalKb = 48;
  ModSpec tune;
  tune.order = {0};
  tune.instruments = {sample(std::vector<int8_t>(50000))};
  std::vector<uint8_t> bytes = buildMod(tune);
  boot(config);
  // load boots again with the same config, so this figure stands for the heap of the machine the
  // load actually uses.
  const uint32_t heapAtStart = machine_->dos.heap().totalFree();
  // The file plus 10 KB must fit the largest free block left after the header buffer.
  ASSERT_GT(bytes.size() + 10240, heapAtStart - 4096);
  EXPECT_EQ(load(bytes, config), LoadResult::kNoMemory);
  EXPECT_TRUE(module_->headerBuffer.isNull());
  EXPECT_EQ(machine_->dos.heap().totalFree(), heapAtStart) << "header buffer released";
  EXPECT_EQ(output_, "");

  // With a driver the same file loads, its sample in upper memory, at offset 1 of the block.
  config.xms = true;
  ASSERT_EQ(load(bytes, config), LoadResult::kLoaded);
  EXPECT_GE(module_->instruments[1].dataSegment, 0xA000);
  EXPECT_EQ(module_->instruments[1].dataStart, 1);
  EXPECT_EQ(module_->instruments[1].dataEnd, 50001);
  EXPECT_FALSE(SampleStore::isUpperMemory(module_->patterns[0])) << "the pattern fits the heap";
}

TEST_F(LoaderTest, ModuleThatFitsTheHeapTakesNoUpperMemory) {
  ModSpec tune;
  tune.order = {0, 1, 2};
  // 31 samples of 3000 bytes, about 91 KB, fit the default heap, so umbCount stays 0.
  for (int k = 0; k < 31; ++k) tune.instruments.push_back(sample(ramp(3000)));
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  EXPECT_EQ(xms_->umbCount, 0);
  EXPECT_EQ(module_->sampledInstrumentCount, 31);
}

TEST_F(LoaderTest, RunningOutOfMemoryWhileLoadingEndsWithCodeOneAndFreesEverything) {
  pc::MachineConfig config;
  config.conventionalKb = 128;
  config.umbKb = 64;
  ModSpec tune;
  tune.order = {0};
  // Six 40000-byte samples, 240000 bytes, exceed 128 KB of heap and 64 KB of upper memory
  // together, so the load ends the program with exit code 1 after printing the message, and every
  // heap block, XMS block and file handle must be given back.
  for (int k = 0; k < 6; ++k) tune.instruments.push_back(sample(ramp(40000)));
  std::vector<uint8_t> bytes = buildMod(tune);
  boot(config);
  const uint32_t heapAtStart = machine_->dos.heap().totalFree();
  EXPECT_EQ(loadAsProgram(bytes, config), 1);
  EXPECT_EQ(output_, "An error occured: not enough memory to load the module.\r\n");
  EXPECT_EQ(machine_->dos.heap().totalFree(), heapAtStart);
  EXPECT_EQ(machine_->xms.blocksInUse(), 0u);
  EXPECT_EQ(machine_->dos.openFileCount(), 0u);
  EXPECT_FALSE(module_->moduleLoaded);
}

// Limits the format cannot express: clamped, never read past.
TEST_F(LoaderTest, SongLengthAndOrderBytesBeyondTheLimitsAreClamped) {
  ModSpec tune;
  // Order bytes of 255 read back as 0, entry 3 keeps its 2, patternCount is 3 from that highest
  // entry, and the song length of 200 is clamped to 128.
  tune.order = std::vector<uint8_t>(128, 255);
  tune.order[3] = 2;
  tune.songLength = 200;
  tune.instruments = {sample(ramp(20))};
  std::vector<uint8_t> bytes = buildMod(tune);
  // The builder wrote 256 patterns for the order bytes of 255; keep only three of them.
  std::vector<uint8_t> samples(bytes.end() - 20, bytes.end());
  bytes.resize(1084 + 3 * 1024);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  ASSERT_EQ(load(bytes), LoadResult::kLoaded);
  EXPECT_EQ(module_->songLength, 128);
  EXPECT_EQ(module_->patternCount, 3);
  EXPECT_EQ(module_->orderList[0], 0);
  EXPECT_EQ(module_->orderList[3], 2);
  EXPECT_EQ(module_->orderList[127], 0);
  EXPECT_EQ(sampleBytes(1), asBytes(ramp(20)));
  // The file is now 1084 + 3072 + 20 = 4176 bytes, 4 kb, and the pattern figure is the clamped
  // song length.
  EXPECT_EQ(module_->statisticsLine.substr(0, 13), "4 kb, 128 pat");
}

TEST_F(LoaderTest, ASampleLongerThanOneSegmentKeepsItsFirst65534Bytes) {
  ModSpec tune;
  tune.order = {0};
  // The header length, 35000 words, fits 16 bits, but 70000 bytes exceed one segment, so 65534
  // bytes are kept and the remaining 4466 must be skipped in the file.
  std::vector<int8_t> huge(70000);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<int8_t>(i * 7);
  tune.instruments = {looped(huge, 32000, 1000), sample(ramp(16, 33))};
  ASSERT_EQ(load(buildMod(tune)), LoadResult::kLoaded);
  const pelzo::Instrument& in = module_->instruments[1];
  EXPECT_EQ(in.dataEnd - in.dataStart, 65534);
  // Bytes 64000..66000 would lie inside the file's sample but beyond the kept data, so the
  // repeat start counts as bytes.
  EXPECT_EQ(in.loopStart, in.dataStart + 32000);
  EXPECT_EQ(in.loopEnd, in.dataStart + 34000);
  std::vector<uint8_t> kept = sampleBytes(1);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), asBytes(huge).begin()));
  EXPECT_EQ(sampleBytes(2), asBytes(ramp(16, 33))) << "the next instrument reads its own data";
  EXPECT_EQ(module_->sampledInstrumentCount, 2);
}

TEST_F(LoaderTest, ShortFilesLoadWithZeros) {
  // Every short file still loads: missing bytes read as zero, so the song length is 0 and one
  // pattern exists; the count is 31 once the file holds 'M' and '.' at bytes 1080 and 1081, the
  // tag's other bytes being zero.
  for (size_t size : {0, 1, 20, 471, 600, 1081, 1082, 1083, 1084, 2000}) {
    std::vector<uint8_t> bytes(size, 0);
    if (size >= 1081) bytes[1080] = 'M';
    if (size >= 1082) bytes[1081] = '.';
    ASSERT_EQ(load(bytes), LoadResult::kLoaded) << size;
    EXPECT_EQ(module_->instrumentCount, size >= 1082 ? 31 : 15) << size;
    EXPECT_EQ(module_->songLength, 0) << size;
    EXPECT_EQ(module_->patternCount, 1) << size;
    // In the older layout the bytes of the tag lie inside pattern 0.
    std::vector<uint8_t> pattern(1024, 0);
    // Below 1082 bytes the 15-instrument layout applies, so pattern 0 copies file bytes from 600
    // up to the file's end or 1624, with zeros beyond; with 31 instruments pattern 0 starts at
    // 1084, where these files hold only zeros.
    for (size_t i = 600; i < std::min<size_t>(size, 1624) && size < 1082; ++i)
      pattern[i - 600] = bytes[i];
    EXPECT_EQ(patternBytes(0), pattern) << size;
    // The kb figure is the size divided by 1024, rounded down, so 2000 bytes show as 1 kb.
    EXPECT_EQ(module_->statisticsLine,
              std::to_string(size / 1024) + " kb, 0 patterns, 0 instruments.")
        << size;
  }
}

TEST_F(LoaderTest, AHeaderOfFFhBytesRunsOutOfMemoryInAnOrderlyWay) {
  // 31 samples of 65534 bytes cannot fit 560 KB of heap and 160 KB of upper memory.
  std::vector<uint8_t> bytes(1084, 0xFF);
  bytes[1080] = 'M';
  bytes[1081] = '.';
  EXPECT_EQ(loadAsProgram(bytes, {}), 1);
  EXPECT_EQ(output_, "An error occured: not enough memory to load the module.\r\n");
  EXPECT_EQ(machine_->xms.blocksInUse(), 0u);
  // Largest and total free agree only when the free heap is one unbroken block, so no allocation
  // is left stranded between freed ranges.
  EXPECT_EQ(machine_->dos.heap().largestFree(), machine_->dos.heap().totalFree());
}

TEST_F(LoaderTest, NoRoomForTheHeaderBufferIsAMemoryError) {
  pc::MachineConfig config;
  // 3 KB of conventional memory cannot hold the 4096-byte header buffer, so the load returns
  // kNoMemory and the buffer stays null.
  config.conventionalKb = 3;
  ModSpec tune;
  tune.order = {0};
  EXPECT_EQ(load(buildMod(tune), config), LoadResult::kNoMemory);
  EXPECT_TRUE(module_->headerBuffer.isNull());
  EXPECT_FALSE(module_->moduleLoaded);
}

TEST_F(LoaderTest, AFileCutInAPatternOrASampleIsZeroFilled) {
  ModSpec tune;
  tune.order = {0, 1};
  tune.patterns.resize(2);
  // Pattern 1 has effect C with 0x40 on channel 0 of every row and the sample is 1000 bytes; both
  // cut files keep their header, so the loader uses the full lengths and zero-fills what is
  // missing.
  for (int r = 0; r < 64; ++r) tune.patterns[1].at(r, 0) = Cell{428, 1, 0xC, 0x40};
  tune.instruments = {sample(ramp(1000, 1))};
  std::vector<uint8_t> full = buildMod(tune);

  // Cutting 600 bytes leaves 400 of the 1000 sample bytes, the ramp's values from 1 on, followed
  // by zeros.
  std::vector<uint8_t> inSample(full.begin(), full.end() - 600);
  ASSERT_EQ(load(inSample), LoadResult::kLoaded);
  std::vector<uint8_t> expect = asBytes(ramp(400, 1));
  expect.resize(1000, 0);
  EXPECT_EQ(sampleBytes(1), expect);

  // The cut leaves pattern 1 with rows 0 to 19 whole and the first two bytes of row 20's channel
  // 0, period 428's low byte included; everything after, and the whole sample, reads as zero.
  std::vector<uint8_t> inPattern(full.begin(), full.begin() + 1084 + 1024 + 16 * 20 + 2);
  ASSERT_EQ(load(inPattern), LoadResult::kLoaded);
  std::vector<uint8_t> p1 = patternBytes(1);
  EXPECT_EQ(p1[16 * 19 + 3], 0x40);
  EXPECT_EQ(p1[16 * 20 + 1], 428 & 0xFF);
  EXPECT_EQ(p1[16 * 20 + 2], 0);
  EXPECT_EQ(p1[1023], 0);
  EXPECT_EQ(sampleBytes(1), std::vector<uint8_t>(1000, 0));
}

}  // namespace
