#include "host/machine/port_trace.h"

#include "platform/sound_blaster.h"

namespace pc::host {

bool PortTrace::open(const std::string& path, const SoundBlaster* card) {
  close();
  failed_ = false;
  file_ = std::fopen(path.c_str(), "w");
  card_ = card;
  ignoredSeen_ = card ? card->ignoredCommands() : 0;
  if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return file_ != nullptr;
}

bool PortTrace::close() {
  if (file_) {
    bool lost = std::ferror(file_) != 0;
    if (std::fclose(file_) != 0 || lost) failed_ = true;
  }
  file_ = nullptr;
  return !failed_;
}

void PortTrace::portAccess(uint64_t time_ns, uint16_t port, uint8_t value, bool write) {
  if (!file_) return;
  const char* note = "";
  if (write && card_ && card_->ignoredCommands() != ignoredSeen_) {
    ignoredSeen_ = card_->ignoredCommands();
    note = "  ; DSP command ignored";
  }
  std::fprintf(file_, "%llu.%09llu %s %04X %02X%s\n",
               static_cast<unsigned long long>(time_ns / 1'000'000'000u),
               static_cast<unsigned long long>(time_ns % 1'000'000'000u), write ? "out" : "in ",
               port, value, note);
}

}  // namespace pc::host
