#include "host/machine/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/machine.h"

namespace pc::host {
namespace {
constexpr ScanKey kEscape{0x01, false};
constexpr ScanKey kLeftShift{0x2A, false};
constexpr ScanKey kUp{0x48, true}, kDown{0x50, true}, kLeft{0x4B, true}, kRight{0x4D, true};
constexpr ScanKey kHome{0x47, true};
constexpr ScanKey kPlus{0x4E, false}, kMinus{0x4A, false};

constexpr ScanKey functionKey(int n) {  // F1..F10
  return ScanKey{static_cast<uint8_t>(0x3B + n - 1), false};
}

struct Sequence {
  const char* bytes;  // after the ESC
  ScanKey key;
  bool shift;
};

// The escape sequences of xterm (normal and application cursor and keypad modes, with the
// modifier parameter ";2" for Shift) and of the Linux console, which gives Shift+F1..F10 the
// codes of F11..F20.
const Sequence kSequences[] = {
    {"[A", kUp, false},
    {"[B", kDown, false},
    {"[C", kRight, false},
    {"[D", kLeft, false},
    {"OA", kUp, false},
    {"OB", kDown, false},
    {"OC", kRight, false},
    {"OD", kLeft, false},
    {"[H", kHome, false},
    {"OH", kHome, false},
    {"[1~", kHome, false},
    {"[7~", kHome, false},
    {"Ok", kPlus, false},
    {"Om", kMinus, false},
    {"OP", functionKey(1), false},
    {"OQ", functionKey(2), false},
    {"OR", functionKey(3), false},
    {"OS", functionKey(4), false},
    {"[[A", functionKey(1), false},
    {"[[B", functionKey(2), false},
    {"[[C", functionKey(3), false},
    {"[[D", functionKey(4), false},
    {"[[E", functionKey(5), false},
    {"[11~", functionKey(1), false},
    {"[12~", functionKey(2), false},
    {"[13~", functionKey(3), false},
    {"[14~", functionKey(4), false},
    {"[15~", functionKey(5), false},
    {"[17~", functionKey(6), false},
    {"[18~", functionKey(7), false},
    {"[19~", functionKey(8), false},
    {"[20~", functionKey(9), false},
    {"[21~", functionKey(10), false},
    {"[1;2P", functionKey(1), true},
    {"[1;2Q", functionKey(2), true},
    {"[1;2R", functionKey(3), true},
    {"[1;2S", functionKey(4), true},
    {"[15;2~", functionKey(5), true},
    {"[17;2~", functionKey(6), true},
    {"[18;2~", functionKey(7), true},
    {"[19;2~", functionKey(8), true},
    {"[20;2~", functionKey(9), true},
    {"[21;2~", functionKey(10), true},
    {"[23~", functionKey(1), true},
    {"[24~", functionKey(2), true},
    {"[25~", functionKey(3), true},
    {"[26~", functionKey(4), true},
    {"[28~", functionKey(5), true},
    {"[29~", functionKey(6), true},
    {"[31~", functionKey(7), true},
    {"[32~", functionKey(8), true},
    {"[33~", functionKey(9), true},
    {"[34~", functionKey(10), true},
};

std::optional<ScanKey> plainKey(char c) {
  switch (c) {
    case '1':
    case '2':
    case '3':
    case '4':
      return ScanKey{static_cast<uint8_t>(0x02 + (c - '1')), false};
    case 't':
    case 'T':
      return ScanKey{0x14, false};
    case 'o':
    case 'O':
      return ScanKey{0x18, false};
    case 'p':
    case 'P':
      return ScanKey{0x19, false};
    case '\r':
    case '\n':
      return ScanKey{0x1C, false};
    case '+':
      return kPlus;
    case '-':
      return kMinus;
    default:
      return std::nullopt;
  }
}

// The host's list keys: Ctrl+N, Ctrl+P and Ctrl+Q (the terminal's flow control is off).
std::optional<HostCommand> listKey(char c) {
  switch (c) {
    case 0x0E:
      return HostCommand::kNext;
    case 0x10:
      return HostCommand::kPrevious;
    case 0x11:
      return HostCommand::kQuit;
    default:
      return std::nullopt;
  }
}

// A sequence is over at its final byte: a letter or "~" after "[" or "O" and any parameters.
size_t sequenceLength(const std::string& s) {
  if (s.size() < 2) return 0;
  if (s[1] == 'O') return s.size() >= 3 ? 3 : 0;
  if (s[1] != '[') return 1;  // ESC and another key: Escape, then that key
  size_t i = 2;
  if (i < s.size() && s[i] == '[') return s.size() >= 4 ? 4 : 0;  // Linux console F1..F5
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  return i < s.size() ? i + 1 : 0;
}
}  // namespace

void TerminalKeyDecoder::seen(ScanKey key, bool shift, uint64_t now_ns,
                              std::vector<KeyEvent>& out) {
  auto hold = [&](ScanKey k) {
    auto [it, fresh] = held_.try_emplace(k, now_ns);
    it->second = now_ns;
    if (fresh) out.push_back({now_ns, k, true});
  };
  // Shift came or went: the keys held so far were pressed the other way, so they are let go
  // first (Shift+F3 and then F3 are two different keys to the program).
  if (shift != (held_.count(kLeftShift) != 0)) {
    for (auto& event : releaseAll(now_ns)) out.push_back(event);
    if (shift) hold(kLeftShift);
  } else if (shift) {
    hold(kLeftShift);
  }
  hold(key);
}

std::vector<KeyEvent> TerminalKeyDecoder::feed(const std::string& bytes, uint64_t now_ns) {
  std::vector<KeyEvent> out;
  pending_ += bytes;
  size_t i = 0;
  while (i < pending_.size()) {
    std::string rest = pending_.substr(i);
    if (rest[0] != '\x1b') {
      if (auto command = listKey(rest[0]))
        out.push_back({now_ns, {}, true, 0, *command});
      else if (auto key = plainKey(rest[0]))
        seen(*key, false, now_ns, out);
      ++i;
      continue;
    }
    size_t n = sequenceLength(rest);
    if (n == 0) {
      // An unfinished sequence waits for the rest; a lone ESC at the end of a read is the
      // Escape key (a terminal sends a whole sequence at once).
      if (rest.size() == 1) {
        seen(kEscape, false, now_ns, out);
        ++i;
      }
      break;
    }
    if (n == 1) {
      seen(kEscape, false, now_ns, out);
      ++i;
      continue;
    }
    std::string body = rest.substr(1, n - 1);
    for (const Sequence& s : kSequences)
      if (body == s.bytes) {
        seen(s.key, s.shift, now_ns, out);
        break;
      }
    i += n;
  }
  pending_.erase(0, i);
  if (pending_.size() > 16) pending_.clear();  // no sequence is that long: noise
  return out;
}

std::vector<KeyEvent> TerminalKeyDecoder::tick(uint64_t now_ns) {
  std::vector<KeyEvent> out;
  for (auto it = held_.begin(); it != held_.end();) {
    if (now_ns - it->second >= kReleaseGap_ns && !(it->first == kLeftShift)) {
      out.push_back({now_ns, it->first, false});
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  // Shift goes with the last key it came with.
  if (held_.size() == 1 && held_.count(kLeftShift) &&
      now_ns - held_[kLeftShift] >= kReleaseGap_ns) {
    out.push_back({now_ns, kLeftShift, false});
    held_.clear();
  }
  return out;
}

std::vector<KeyEvent> TerminalKeyDecoder::releaseAll(uint64_t now_ns) {
  std::vector<KeyEvent> out;
  for (const auto& [key, when] : held_) out.push_back({now_ns, key, false});
  held_.clear();
  return out;
}

TerminalKeys::TerminalKeys(MachineInputs& inputs, int fd) : inputs_(inputs), fd_(fd) {
  if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
  if (takeTerminal()) suspendSignal_ = std::make_unique<SuspendSignal>();
}

TerminalKeys::~TerminalKeys() {
  if (!raw_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  StopSignals::releaseTerminal();
}

bool TerminalKeys::takeTerminal() {
  // A run in the background of its terminal leaves it alone (changing it would stop the
  // process); a terminal that is not the controlling one has no foreground.
  if (pid_t foreground = tcgetpgrp(fd_); foreground != -1 && foreground != getpgrp()) return false;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl+C still signals
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Held before it is raw: a signal that ends the process puts it back from then on.
  StopSignals::holdTerminal(fd_, saved_);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    StopSignals::releaseTerminal();
    return false;
  }
  raw_ = true;
  return true;
}

void TerminalKeys::suspend() {
  if (raw_) tcsetattr(fd_, TCSADRAIN, &saved_);
  StopSignals::releaseTerminal();
  raw_ = false;
  suspended_ = true;
  suspendSignal_->stopNow();
}

void TerminalKeys::hand(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    if (e.command != HostCommand::kNone)
      inputs_.command(e.command);
    else
      inputs_.key(e.key, e.press);
  }
}

bool TerminalKeys::waitForKey(uint64_t wait_ns) {
  const timespec wait{static_cast<time_t>(wait_ns / 1'000'000'000u),
                      static_cast<long>(wait_ns % 1'000'000'000u)};
  if (!raw_) {
    nanosleep(&wait, nullptr);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  return ppoll(&p, 1, &wait, nullptr) > 0;
}

void TerminalKeys::service() {
  if (suspendSignal_ && SuspendSignal::taken()) suspend();
  // Back from a stop: raw again once the process is in the foreground.
  if (suspended_ && takeTerminal()) suspended_ = false;
  if (!raw_) return;
  char buf[64];
  std::string bytes;
  ssize_t n;
  while ((n = ::read(fd_, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  // The decoder's clock is the inputs' own: the time a key arriving now gets.
  const uint64_t now = inputs_.arrival_ns();
  if (!bytes.empty()) hand(decoder_.feed(bytes, now));
  hand(decoder_.tick(now));
}

}  // namespace pc::host
