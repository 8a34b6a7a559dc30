/*
 * Keeps the free paragraphs in a map from start paragraph to length. allocate splits the first
 * fitting block, counting from the bottom. free checks the block against the heap bounds and the
 * free blocks, then merges it with free neighbours.
 */
#include "platform/heap.h"

#include <algorithm>

#include "platform/fault.h"

namespace pc {

Heap::Heap(uint32_t freeKb) {
  // A kilobyte is 64 paragraphs, capped so the heap starts no lower than 0100h: 560 KB gives 8C00h
  // paragraphs, starting at 1400h.
  uint32_t paras = std::min<uint32_t>(freeKb * 64, kEndSegment - 0x0100);
  start_ = static_cast<uint16_t>(kEndSegment - paras);
  if (paras) free_[start_] = paras;
}

FarPtr Heap::allocate(uint32_t bytes) {
  uint32_t need = std::max<uint32_t>(paragraphs(bytes), 1);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    uint32_t seg = it->first, size = it->second;
    free_.erase(it);
    if (size > need) free_[seg + need] = size - need;
    return FarPtr{static_cast<uint16_t>(seg), 0};
  }
  return FarPtr{};
}

void Heap::free(FarPtr block, uint32_t bytes) {
  uint32_t seg = block.linear() / 16;
  // Bytes before the block's paragraph boundary count toward its size, and a zero-byte block
  // counts as one paragraph, as in allocate.
  uint32_t size = std::max<uint32_t>(paragraphs(uint64_t{bytes} + block.linear() % 16), 1);
  if (seg < start_ || seg + size > kEndSegment)
    throw EmulationFault("a block outside the heap was freed");
  auto next = free_.lower_bound(seg);
  // Overlap with either neighbouring free block means part of the range was already free.
  if (next != free_.end() && next->first < seg + size)
    throw EmulationFault("heap block freed twice");
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > seg) throw EmulationFault("heap block freed twice");
    if (prev->first + prev->second == seg) {
      seg = prev->first;
      size += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && next->first == seg + size) {
    size += next->second;
    free_.erase(next);
  }
  free_[seg] = size;
}

uint32_t Heap::largestFree() const {
  uint32_t best = 0;
  for (auto& [seg, size] : free_) best = std::max(best, size);
  return best * 16;
}

uint32_t Heap::totalFree() const {
  uint32_t total = 0;
  for (auto& [seg, size] : free_) total += size;
  return total * 16;
}

}  // namespace pc
