/*
 * Logs each port access as a text line into a buffer, which goes to a capture file once it reaches
 * 64 KiB and again at close. open empties the buffer and takes the Sound Blaster's ignored-command
 * count as a baseline, so that a rise seen on a later write marks that write's line.
 */
#include "host/machine/port_trace.h"

#include <cstdio>

#include "platform/sound_blaster.h"

namespace pc::host {
namespace {
constexpr size_t kBufferBytes = 1 << 16;
}

bool PortTrace::open(const std::string& path, const SoundBlaster* card) {
  close();
  buffer_.clear();
  card_ = card;
  // Commands ignored before the trace opened leave the first traced write unmarked.
  ignoredSeen_ = card ? card->ignoredCommands() : 0;
  return file_.open(path);
}

void PortTrace::flush() {
  file_.write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

bool PortTrace::close() {
  if (file_.isOpen()) {
    flush();
    return file_.commit();
  }
  // With no file open, the result only says whether an earlier step failed.
  return !file_.failed();
}

void PortTrace::discard() {
  buffer_.clear();
  file_.discard();
}

void PortTrace::portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) {
  if (!file_.isOpen()) return;
  const char* note = "";
  // Reads are never marked; any rise since the last write, however large, gives that one write one
  // note.
  if (write && card_ && card_->ignoredCommands() != ignoredSeen_) {
    ignoredSeen_ = card_->ignoredCommands();
    note = "  ; DSP command ignored";
  }
  char line[96];
  // At 12'345'678'901 ns the seconds part is 12 and the fraction 345678901: "12.345678901 out 022C
  // 14".
  const int n = std::snprintf(line, sizeof line, "%llu.%09llu %s %04X %02X%s\n",
                              static_cast<unsigned long long>(time_ns / 1'000'000'000u),
                              static_cast<unsigned long long>(time_ns % 1'000'000'000u),
                              write ? "out" : "in ", port, value, note);
  buffer_.append(line, static_cast<size_t>(n));
  if (buffer_.size() >= kBufferBytes) flush();
}

}  // namespace pc::host
