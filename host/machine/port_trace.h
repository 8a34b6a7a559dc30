#pragma once
#include <cstdio>
#include <string>

#include "platform/cpu.h"

namespace pc {
class SoundBlaster;
}

namespace pc::host {

// Writes one line per port access: virtual time in seconds, direction, port, value, e.g.
// "12.345678901 out 022C 14". A command the Sound Blaster ignores is marked on its line.
class PortTrace : public Cpu::PortObserver {
 public:
  PortTrace() = default;
  ~PortTrace() override { close(); }
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  bool open(const std::string& path, const SoundBlaster* card);
  // False when a line could not be written (a full disk): the trace is incomplete.
  bool close();

  void portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) override;

 private:
  std::FILE* file_ = nullptr;
  const SoundBlaster* card_ = nullptr;
  uint64_t ignoredSeen_ = 0;
  bool failed_ = false;
};

}  // namespace pc::host
