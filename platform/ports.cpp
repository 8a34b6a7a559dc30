/*
 * Fills the 65536-slot port table; a later claim on a port overwrites the earlier one.
 */
#include "platform/ports.h"

namespace pc {

PortBus::PortBus() : table_(0x10000, nullptr) {}

void PortBus::claim(uint16_t first, uint16_t last, PortDevice* device) {
  // The 32-bit counter lets a range ending at FFFFh stop.
  for (uint32_t p = first; p <= last; ++p) table_[p] = device;
}

void PortBus::release(uint16_t first, uint16_t last) {
  claim(first, last, nullptr);
}

}  // namespace pc
