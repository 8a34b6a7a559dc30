#pragma once
#include <cstdint>
#include <map>

#include "platform/far_ptr.h"

namespace pc {

// The program's conventional memory heap: free memory from a start segment up to 9FFFh,
// handed out in whole paragraphs, first fit from the bottom, so every block starts at offset 0
// and successive blocks lie at rising addresses.
class Heap {
 public:
  static constexpr uint16_t kEndSegment = 0xA000;

  // `freeKb` of free memory directly below A000h.
  explicit Heap(uint32_t freeKb);

  // A block of `bytes` (rounded up to paragraphs), or a null pointer when none is large enough.
  FarPtr allocate(uint32_t bytes);
  // Returns a block with the size it was taken with.
  void free(FarPtr block, uint32_t bytes);
  // The largest block that can be allocated, in bytes.
  uint32_t largestFree() const;
  uint32_t totalFree() const;
  uint16_t startSegment() const { return start_; }

 private:
  // In 64 bits: a request near 4 GiB must not round up past zero into a tiny block.
  static uint32_t paragraphs(uint64_t bytes) { return static_cast<uint32_t>((bytes + 15) / 16); }
  uint16_t start_;
  std::map<uint32_t, uint32_t> free_;  // start paragraph -> paragraphs
};

}  // namespace pc
