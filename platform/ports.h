#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

// An I/O device as the ISA bus sees it: byte reads and writes on the ports it claims.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t readPort(uint16_t port) = 0;
  virtual void writePort(uint16_t port, uint8_t value) = 0;
  // Until when (virtual time) a read of the port keeps giving what the last one gave, unless an
  // event runs first; 0 when the device cannot say. A poll of the port then waits that long.
  virtual uint64_t steadyUntil_ns(uint16_t) const { return 0; }
};

// The 64K I/O port space. Dispatch is one table lookup; unclaimed ports read FFh and
// swallow writes, as on an ISA bus with nothing answering.
class PortBus {
 public:
  PortBus();
  void claim(uint16_t first, uint16_t last, PortDevice* device);
  void release(uint16_t first, uint16_t last);

  uint8_t read(uint16_t port) {
    PortDevice* d = table_[port];
    return d ? d->readPort(port) : 0xFF;
  }
  void write(uint16_t port, uint8_t value) {
    if (PortDevice* d = table_[port]) d->writePort(port, value);
  }
  uint64_t steadyUntil_ns(uint16_t port) const {
    const PortDevice* d = table_[port];
    return d ? d->steadyUntil_ns(port) : 0;
  }

 private:
  std::vector<PortDevice*> table_;
};

}  // namespace pc
