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

 private:
  std::vector<PortDevice*> table_;
};

}  // namespace pc
