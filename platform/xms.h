#pragma once
#include <cstdint>
#include <map>

#include "platform/cpu.h"

namespace pc {

// An XMS driver that offers upper memory blocks: INT 2Fh AX=4300h (installation check) and
// AX=4310h (entry point); through the entry point function 00h (version 3.00, revision 3.95),
// 10h (request an upper memory block, first fit from C800h) and 11h (release it).
// When disabled, INT 2Fh answers nothing and the entry point is never handed out.
class XmsDriver {
 public:
  static constexpr uint16_t kPoolStart = 0xC800;
  static constexpr uint16_t kPoolLimit = 0xF000;
  static constexpr uint16_t kVersion = 0x0300;
  static constexpr uint16_t kRevision = 0x035F;

  XmsDriver(Cpu& cpu, bool present, uint32_t umbKb);

  bool present() const { return present_; }
  FarPtr entryPoint() const { return entry_; }
  uint32_t largestFreeParagraphs() const;
  size_t blocksInUse() const { return used_.size(); }

 private:
  void multiplex(Regs& r);
  void call(Regs& r);

  bool present_;
  FarPtr entry_;
  std::map<uint16_t, uint16_t> free_;  // segment -> paragraphs
  std::map<uint16_t, uint16_t> used_;
};

}  // namespace pc
