#pragma once
#include <string>

#include "host/machine/capture_file.h"
#include "platform/cpu.h"

namespace pc {
class SoundBlaster;
}

namespace pc::host {

// Writes one line per port access: virtual time in seconds, direction, port, value, e.g.
// "12.345678901 out 022C 14". A command the Sound Blaster ignores is marked on its line. The
// file is a capture file (capture_file.h), written a buffer at a time.
class PortTrace : public Cpu::PortObserver {
 public:
  PortTrace() = default;
  ~PortTrace() override { close(); }
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  bool open(const std::string& path, const SoundBlaster* card);
  // Finishes the file and gives it its name; false when a line could not be written (a full
  // disk): the trace is incomplete.
  bool close();
  // Leaves the file unwritten: the name stays as it was.
  void discard();
  // Why the file could not be created or written in full.
  const std::string& error() const { return file_.error(); }

  void portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) override;

 private:
  void flush();

  CaptureFile file_;
  std::string buffer_;
  const SoundBlaster* card_ = nullptr;
  uint64_t ignoredSeen_ = 0;
};

}  // namespace pc::host
