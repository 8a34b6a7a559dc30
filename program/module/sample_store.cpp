/*
 * Hands out the module's blocks and takes them back. Blocks come from the conventional heap when
 * it has room, else from upper memory via the XMS client; failing both, everything is freed and
 * the program ends. Freeing walks the module's references and nulls each one.
 */
#include "program/module/sample_store.h"

#include <string>

#include "program/common/program_exit_codes.h"

namespace pelzo {

pc::FarPtr SampleStore::allocModuleBlock(uint16_t size) {
  pc::Heap& heap = machine_.dos.heap();
  // Strictly less: a request equal to the largest free block goes to upper memory.
  if (size < heap.largestFree()) return heap.allocate(size);

  // Always rounds up by one paragraph, e.g. 2048 bytes asks 129.
  uint16_t paragraphs = static_cast<uint16_t>(size / 16 + 1);
  uint16_t segment = xms_.xmsRequestUmb(paragraphs);
  // The driver rewrites `paragraphs` with what it granted, so a smaller grant also counts as
  // failure.
  if (segment == 0 || uint32_t{paragraphs} * 16 < size) {
    freeModuleMemory();
    machine_.dos.writeStdout(std::string(kOutOfMemoryMessage) + "\r\n");
    machine_.dos.terminate(kExitFailure);
  }
  return pc::FarPtr{segment, 0};
}

void SampleStore::freeModuleBlock(pc::FarPtr block, uint32_t size) {
  if (isUpperMemory(block)) {
    xms_.xmsReleaseAllUmbs();
  } else {
    machine_.dos.heap().free(block, size);
  }
}

// The references are cleared as their blocks go back, so freeing twice (after an
// out-of-memory stop, say) can never hand the heap a block it already holds.
void SampleStore::freeModuleMemory() {
  xms_.xmsReleaseAllUmbs();
  for (int n = kMaxPatterns - 1; n >= 0; --n) {
    // Only even patterns own a block; odd ones point into its second half.
    if (n % 2 == 0 && !module_.patterns[n].isNull()) {
      freeModuleBlock(module_.patterns[n], kPatternPairBytes);
    }
    module_.patterns[n] = pc::FarPtr{};
  }
  for (int k = kMaxInstruments; k >= 1; --k) {
    if (module_.sampleBlocks[k].isNull()) continue;
    const Instrument& instrument = module_.instruments[k];
    freeModuleBlock(module_.sampleBlocks[k],
                    uint32_t{instrument.dataEnd} - instrument.dataStart + 1);
    module_.sampleBlocks[k] = pc::FarPtr{};
  }
  if (!module_.headerBuffer.isNull()) {
    machine_.dos.heap().free(module_.headerBuffer, kHeaderBufferBytes);
    module_.headerBuffer = pc::FarPtr{};
  }
}

void SampleStore::unloadModule() {
  if (!module_.moduleLoaded) return;
  module_.moduleLoaded = false;
  freeModuleMemory();
}

}  // namespace pelzo
