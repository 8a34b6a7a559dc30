// Module memory: heap first, upper memory second, and the out-of-memory stop.
#include "program/module/sample_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pelzo::Module;
using pelzo::SampleStore;
using pelzo::XmsClient;

// StoreRig builds a machine, an XMS client whose xmsInit has already run, an empty module and a
// SampleStore over all three. The store is declared last, so the members it is built from exist
// first. DOS output is gathered in `output`, so the out-of-memory message can be compared word for
// word.
struct StoreRig {
  explicit StoreRig(const pc::MachineConfig& config = {}) : machine(config), xms(machine) {
    machine.dos.setOutput([this](std::string_view text) { output += text; });
    xms.xmsInit();
  }
  pc::Machine machine;
  XmsClient xms;
  Module module;
  SampleStore store{machine, xms, module};
  std::string output;
};

// config sets conventional memory in KB, whether an XMS driver is present, and the size of upper
// memory in KB, which defaults to 160.
pc::MachineConfig config(uint32_t conventionalKb, bool xms = true, uint32_t umbKb = 160) {
  pc::MachineConfig c;
  c.conventionalKb = conventionalKb;
  c.xms = xms;
  c.umbKb = umbKb;
  return c;
}

// On the default machine both requests fit the heap, so no upper memory block is counted and no
// XMS block is in use.
TEST(SampleStoreTest, BlocksThatFitTheHeapTakeNoUpperMemory) {
  StoreRig rig;
  pc::FarPtr a = rig.store.allocModuleBlock(40000);
  pc::FarPtr b = rig.store.allocModuleBlock(2048);
  EXPECT_FALSE(SampleStore::isUpperMemory(a));
  EXPECT_FALSE(SampleStore::isUpperMemory(b));
  EXPECT_EQ(rig.xms.umbCount, 0);
  EXPECT_EQ(rig.machine.xms.blocksInUse(), 0u);
}

// The heap is used only when a request is strictly smaller than its largest free block. A request
// of exactly that size goes to upper memory at offset 0 and leaves the heap untouched, while one
// byte less stays in the heap.
TEST(SampleStoreTest, ARequestAsLargeAsTheLargestHeapBlockGoesToUpperMemory) {
  StoreRig rig(config(32));
  uint32_t largest = rig.machine.dos.heap().largestFree();
  ASSERT_LT(largest, 65536u);
  pc::FarPtr block = rig.store.allocModuleBlock(static_cast<uint16_t>(largest));
  EXPECT_TRUE(SampleStore::isUpperMemory(block));
  EXPECT_EQ(block.offset, 0);
  EXPECT_EQ(rig.machine.dos.heap().largestFree(), largest) << "the heap was not touched";
  pc::FarPtr smaller = rig.store.allocModuleBlock(static_cast<uint16_t>(largest - 1));
  EXPECT_FALSE(SampleStore::isUpperMemory(smaller));
}

// Upper memory is asked for in whole paragraphs, as the size divided by 16 plus one. For 65535
// that is 4095 + 1 = 4096, and for 32000 it is 2000 + 1 = 2001, even though 32000 divides evenly.
TEST(SampleStoreTest, TheLargestRequestAsksFor4096ParagraphsAndSuchAGrantIsEnough) {
  StoreRig rig(config(16));
  uint32_t before = rig.machine.xms.largestFreeParagraphs();
  pc::FarPtr block = rig.store.allocModuleBlock(65535);
  EXPECT_TRUE(SampleStore::isUpperMemory(block));
  EXPECT_EQ(before - rig.machine.xms.largestFreeParagraphs(), 4096u);
  // A multiple of 16 still asks for one paragraph more.
  before = rig.machine.xms.largestFreeParagraphs();
  rig.store.allocModuleBlock(32000);
  EXPECT_EQ(before - rig.machine.xms.largestFreeParagraphs(), 2001u);
}

TEST(SampleStoreTest, WithoutADriverTheFirstBlockThatDoesNotFitEndsTheProgram) {
  StoreRig rig(config(64, /*xms=*/false));
  const uint32_t heapAtStart = rig.machine.dos.heap().totalFree();
  rig.module.headerBuffer = rig.machine.dos.heap().allocate(4096);
  // run returns the program's exit code. On failure allocModuleBlock ends the run and never
  // returns, so ADD_FAILURE is reached only if it comes back.
  int code = rig.machine.run([&] {
    rig.module.patterns[0] = rig.store.allocModuleBlock(2048);
    // patterns[1] lies inside the block of patterns[0], and the heap totals afterwards show that
    // block was given back once and not twice.
    rig.module.patterns[1] = rig.module.patterns[0].plus(1024);
    rig.module.sampleBlocks[1] = rig.store.allocModuleBlock(30001);
    // The data range is set for the 30001-byte block allocated above, as a loaded instrument would
    // have it.
    rig.module.instruments[1].dataStart = 1;
    rig.module.instruments[1].dataEnd = 30001;
    rig.store.allocModuleBlock(40000);
    ADD_FAILURE() << "allocModuleBlock returned without memory";
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(rig.output, "An error occured: not enough memory to load the module.\r\n");
  EXPECT_EQ(rig.machine.dos.heap().totalFree(), heapAtStart) << "everything went back";
  EXPECT_TRUE(rig.module.headerBuffer.isNull());
}

// With 40 KB of heap and 64 KB of upper memory, 31 blocks of 20000 bytes exhaust both. The stop
// gives back every heap block and every XMS block, and it resets the UMB count.
TEST(SampleStoreTest, ExhaustedUpperMemoryFreesEveryBlockOfBothKinds) {
  StoreRig rig(config(40, true, 64));
  const uint32_t heapAtStart = rig.machine.dos.heap().totalFree();
  int code = rig.machine.run([&] {
    for (int k = 1; k <= 31; ++k) {
      rig.module.sampleBlocks[k] = rig.store.allocModuleBlock(20000);
      rig.module.instruments[k].dataStart = 1;
      rig.module.instruments[k].dataEnd = 20000;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(rig.output, "An error occured: not enough memory to load the module.\r\n");
  EXPECT_EQ(rig.machine.dos.heap().totalFree(), heapAtStart);
  EXPECT_EQ(rig.machine.xms.blocksInUse(), 0u);
  EXPECT_EQ(rig.xms.umbCount, 0);
}

// With no conventional memory every 16-byte block comes from upper memory. count is raised only
// after an allocation succeeds, so ending at 50 means 50 blocks were granted and the 51st ended
// the run.
TEST(SampleStoreTest, AFiftyFirstUpperMemoryBlockTakesTheOutOfMemoryPath) {
  StoreRig rig(config(0));
  int count = 0;
  int code = rig.machine.run([&] {
    for (;; ++count) {
      pc::FarPtr block = rig.store.allocModuleBlock(16);
      ASSERT_TRUE(SampleStore::isUpperMemory(block));
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(count, 50);
  EXPECT_EQ(rig.machine.xms.blocksInUse(), 0u);
}

// Freeing a single upper-memory pointer releases every XMS block the store holds, not only the one
// passed.
TEST(SampleStoreTest, FreeingOneUpperMemoryBlockReleasesThemAll) {
  StoreRig rig(config(0));
  pc::FarPtr a = rig.store.allocModuleBlock(1000);
  rig.store.allocModuleBlock(1000);
  ASSERT_EQ(rig.machine.xms.blocksInUse(), 2u);
  rig.store.freeModuleBlock(a, 1000);
  EXPECT_EQ(rig.machine.xms.blocksInUse(), 0u);
  EXPECT_EQ(rig.xms.umbCount, 0);
}

// patterns[1] points inside patterns[0], so the unload must free that block only once for the heap
// to end as one piece of its starting size.
TEST(SampleStoreTest, UnloadFreesOnlyALoadedModuleAndOnlyOnce) {
  StoreRig rig;
  const uint32_t heapAtStart = rig.machine.dos.heap().totalFree();
  rig.module.headerBuffer = rig.machine.dos.heap().allocate(4096);
  rig.module.patterns[0] = rig.store.allocModuleBlock(2048);
  rig.module.patterns[1] = rig.module.patterns[0].plus(1024);
  rig.module.patterns[2] = rig.store.allocModuleBlock(2048);
  rig.module.sampleBlocks[3] = rig.store.allocModuleBlock(101);
  rig.module.instruments[3].dataStart = 1;
  rig.module.instruments[3].dataEnd = 101;

  rig.store.unloadModule();  // nothing loaded yet: nothing happens
  EXPECT_LT(rig.machine.dos.heap().totalFree(), heapAtStart);

  rig.module.moduleLoaded = true;
  rig.store.unloadModule();
  EXPECT_FALSE(rig.module.moduleLoaded);
  EXPECT_EQ(rig.machine.dos.heap().totalFree(), heapAtStart);
  EXPECT_EQ(rig.machine.dos.heap().largestFree(), heapAtStart) << "one piece again";
  rig.store.freeModuleMemory();  // a second free finds nothing left to give back
  EXPECT_EQ(rig.machine.dos.heap().totalFree(), heapAtStart);
}

}  // namespace
