/*
 * Serves upper memory blocks from one pool at C800h through an INT 2Fh chain link and a registered
 * far entry point. INT 2Fh functions other than AH=43h go to the vector's previous handler.
 * Requests split the lowest free block that fits, and releases merge the block with its free
 * neighbours.
 */
#include "platform/xms.h"

#include <algorithm>

namespace pc {

XmsDriver::XmsDriver(Cpu& cpu, bool present, uint32_t umbKb) : present_(present) {
  // umbKb counts KiB of 64 paragraphs each, capped at the 2800h paragraphs below F000h: 64 gives
  // one free block at C800h of 1000h paragraphs, and 0 leaves the pool empty.
  uint32_t paras = std::min<uint32_t>(umbKb * 64, kPoolLimit - kPoolStart);
  if (paras) free_[kPoolStart] = static_cast<uint16_t>(paras);
  entry_ = cpu.registerRoutine("XMS driver", [this](Regs& r) { call(r); });
  FarPtr previous = cpu.vector(0x2F);
  Cpu* c = &cpu;
  cpu.setVector(0x2F, cpu.registerRoutine("multiplex", [this, c, previous](Regs& r) {
    if (r.ah() == 0x43) {
      multiplex(r);
    } else if (!previous.isNull()) {
      c->farCall(previous, r);
    }
  }));
}

void XmsDriver::multiplex(Regs& r) {
  if (!present_) return;  // no driver: AL comes back as it went in
  if (r.al() == 0x00) {
    r.setAl(0x80);
  } else if (r.al() == 0x10) {
    r.es = entry_.segment;
    r.bx = entry_.offset;
  }
}

uint32_t XmsDriver::largestFreeParagraphs() const {
  uint32_t best = 0;
  for (auto& [seg, size] : free_) best = std::max<uint32_t>(best, size);
  return best;
}

void XmsDriver::call(Regs& r) {
  switch (r.ah()) {
    case 0x00:
      r.ax = kVersion;
      r.bx = kRevision;
      r.dx = 0;  // no high memory area
      return;
    case 0x10: {
      uint16_t want = r.dx;
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        // free_ is ordered by segment, so the lowest segment that fits wins; a request for 0
        // paragraphs skips every block and fails.
        if (want == 0 || it->second < want) continue;
        uint16_t seg = it->first, size = it->second;
        free_.erase(it);
        if (size > want)
          free_[static_cast<uint16_t>(seg + want)] = static_cast<uint16_t>(size - want);
        used_[seg] = want;
        r.ax = 1;
        r.bx = seg;
        r.dx = want;
        return;
      }
      r.ax = 0;
      r.setBl(free_.empty() ? 0xB1 : 0xB0);  // no block at all / only smaller ones
      r.dx = static_cast<uint16_t>(largestFreeParagraphs());
      return;
    }
    case 0x11: {
      auto it = used_.find(r.dx);
      if (it == used_.end()) {
        r.ax = 0;
        r.setBl(0xB2);  // not a block this driver handed out
        return;
      }
      uint32_t seg = it->first, size = it->second;
      used_.erase(it);
      // Releasing C800h of 40h paragraphs while C840h is free for 100h merges them into one free
      // block at C800h of 140h.
      auto next = free_.lower_bound(static_cast<uint16_t>(seg));
      if (next != free_.end() && next->first == seg + size) {
        size += next->second;
        free_.erase(next);
      }
      // The erase above invalidated next, so the lookup is redone to reach the block below.
      auto after = free_.lower_bound(static_cast<uint16_t>(seg));
      if (after != free_.begin()) {
        auto prev = std::prev(after);
        if (prev->first + prev->second == seg) {
          seg = prev->first;
          size += prev->second;
          free_.erase(prev);
        }
      }
      free_[static_cast<uint16_t>(seg)] = static_cast<uint16_t>(size);
      r.ax = 1;
      return;
    }
    default:
      r.ax = 0;
      r.setBl(0x80);  // function not implemented
  }
}

}  // namespace pc
