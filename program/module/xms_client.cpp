#include "program/module/xms_client.h"

#include "program/common/pc_ports.h"

namespace pelzo {

bool xmsInstallationCheck(pc::Cpu& cpu) {
  pc::Regs r;
  r.ax = io::kXmsInstalledCheck;
  cpu.interrupt(io::kMultiplexService, r);
  return r.al() == io::kXmsInstalled;
}

void XmsClient::xmsInit() {
  if (!xmsPresent()) {
    xmsEntry = pc::FarPtr{};
    return;
  }
  xmsEntry = xmsGetEntryPoint();
  umbSegments.fill(0);
  umbCount = 0;
  xmsQueryVersion();
}

pc::FarPtr XmsClient::xmsGetEntryPoint() {
  pc::Regs r;
  r.ax = io::kXmsEntryPoint;
  machine_.cpu.interrupt(io::kMultiplexService, r);
  return pc::FarPtr{r.es, r.bx};
}

// The driver gets a register set of its own, so nothing the program holds in its registers is
// disturbed by the call.
pc::Regs XmsClient::callDriver(pc::Regs in) {
  machine_.cpu.farCall(xmsEntry, in);
  return in;
}

void XmsClient::xmsQueryVersion() {
  if (xmsEntry.isNull()) return;
  pc::Regs r;
  r.ax = 0x0000;
  pc::Regs out = callDriver(r);
  xmsVersion = out.ax;
  xmsRevision = out.bx;
}

uint16_t XmsClient::xmsRequestUmb(uint16_t& paragraphs) {
  if (xmsEntry.isNull()) return 0;
  // The record has 50 slots; a block it could not hold could never be released, so a 51st
  // request is refused before the driver is asked.
  if (umbCount >= kUmbSlots) return 0;
  pc::Regs r;
  r.ax = 0x1000;
  r.dx = paragraphs;
  pc::Regs out = callDriver(r);
  uint16_t segment = 0;
  if (out.ax == 1) {
    segment = out.bx;
    ++umbCount;
    umbSegments[umbCount] = segment;
  }
  paragraphs = out.dx;
  return segment;
}

bool XmsClient::xmsReleaseUmb(uint16_t segment) {
  if (xmsEntry.isNull()) return false;
  if (umbCount == 0) return true;
  pc::Regs r;
  r.ax = 0x1100;
  r.dx = segment;
  return callDriver(r).ax == 1;
}

bool XmsClient::xmsReleaseAllUmbs() {
  bool result = true;
  for (int slot = 1; slot <= umbCount; ++slot) {
    if (!xmsReleaseUmb(umbSegments[slot])) result = false;
  }
  umbCount = 0;
  return result;
}

}  // namespace pelzo
