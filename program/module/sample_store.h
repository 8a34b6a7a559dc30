#pragma once
#include <cstdint>

#include "platform/machine.h"
#include "program/module/module.h"
#include "program/module/xms_client.h"

namespace pelzo {

// The module's memory blocks: from the conventional heap while it has room, otherwise upper
// memory blocks from the XMS driver. Every block is a plain far address the mixer reads
// directly; a segment of A000h or above marks an upper memory block.
class SampleStore {
 public:
  static constexpr uint16_t kUpperMemorySegment = 0xA000;
  static constexpr uint32_t kHeaderBufferBytes = 4096;
  static constexpr uint32_t kPatternPairBytes = 2048;
  static constexpr const char* kOutOfMemoryMessage =
      "An error occured: not enough memory to load the module.";

  SampleStore(pc::Machine& machine, XmsClient& xms, Module& module)
      : machine_(machine), xms_(xms), module_(module) {}

  // A block of `size` bytes. Never fails: when no memory is left the whole module is freed and
  // the program ends with exit code 1 (DOS terminate throws pc::ProgramExit).
  pc::FarPtr allocModuleBlock(uint16_t size);
  // Returns one block. Upper memory cannot be returned piece by piece here: every upper memory
  // block goes back to the driver together.
  void freeModuleBlock(pc::FarPtr block, uint32_t size);
  // Returns every block of the module, and the header buffer.
  void freeModuleMemory();
  // At the end of the run: frees the module if one was loaded.
  void unloadModule();

  static bool isUpperMemory(pc::FarPtr block) { return block.segment >= kUpperMemorySegment; }

 private:
  pc::Machine& machine_;
  XmsClient& xms_;
  Module& module_;
};

}  // namespace pelzo
