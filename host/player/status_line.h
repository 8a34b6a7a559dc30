#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/machine/terminal_text.h"

namespace pelzo {
class Program;
}
namespace pc {
class Machine;
}

namespace pc::host {

// One line on a terminal that shows what plays, rewritten in place at most ten times a second
// of host time (a TerminalLine: made visible, cut to the terminal's width). The text comes from
// `text`; while it is empty nothing shows, and a line shown is finished with a newline when the
// text goes empty again or the object goes (every way out of a run unwinds through it).
// Nothing at all appears when `fd` is no terminal.
class StatusLine {
 public:
  static constexpr int kStdout = 1;
  static constexpr uint64_t kInterval_ns = 100'000'000;

  StatusLine(int fd, std::function<std::string()> text);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;
  ~StatusLine();
  // Call it often, from the host's service.
  void service();

 private:
  TerminalLine line_;
  std::function<std::string()> text_;
  bool active_ = false;
  uint64_t last_ns_ = 0;
};

// The status line of a run of the player: the song's title, position and row, the elapsed and
// total time, muted channels, pause and the pitch offset in percent; empty until the module
// plays and after it.
std::string playerStatus(const pelzo::Program& program, const Machine& machine);

}  // namespace pc::host
