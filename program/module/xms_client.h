#pragma once
#include <array>
#include <cstdint>

#include "platform/far_ptr.h"
#include "platform/machine.h"

namespace pelzo {

// The multiplex interrupt's installation check: true when an XMS driver is installed. Asked
// before the client exists (the buffer default) and by the client itself.
bool xmsInstallationCheck(pc::Cpu& cpu);

// The program's interface to an installed XMS driver: presence, entry point, version, and the
// driver's upper memory block functions. Reached only through INT 2Fh and far calls to the
// driver's entry point, as the program would on a real PC.
class XmsClient {
 public:
  static constexpr int kUmbSlots = 50;

  explicit XmsClient(pc::Machine& machine) : machine_(machine) {}

  // Start-up: finds the driver, keeps its entry point and asks for its version.
  void xmsInit();
  bool xmsPresent() { return xmsInstallationCheck(machine_.cpu); }
  pc::FarPtr xmsGetEntryPoint();
  // Function 00h: fills xmsVersion and xmsRevision. Does nothing without an entry point.
  void xmsQueryVersion();
  // Function 10h. Returns the segment of the granted block, or 0. The count becomes the granted
  // size on success and the largest available size on a refusal; it is left alone without a
  // driver and when every slot of the record is in use.
  uint16_t xmsRequestUmb(uint16_t& paragraphs);
  // Function 11h. True when the driver released the block (or there was none recorded).
  bool xmsReleaseUmb(uint16_t segment);
  // Releases every recorded block; true when each release succeeded. The record is emptied
  // either way.
  bool xmsReleaseAllUmbs();

  pc::FarPtr xmsEntry{};
  uint16_t xmsVersion = 0;
  uint16_t xmsRevision = 0;
  std::array<uint16_t, kUmbSlots + 1> umbSegments{};  // slots 1..50; [0] unused
  uint16_t umbCount = 0;

 private:
  pc::Regs callDriver(pc::Regs in);

  pc::Machine& machine_;
};

}  // namespace pelzo
