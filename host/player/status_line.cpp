/*
 * Keeps one terminal line rewritten with a status text and builds that text for the player.
 * StatusLine pulls its text from a callback on each service call, at most once per kInterval_ns of
 * host monotonic time. An empty text finishes the line. playerStatus reads the program's module,
 * sequencer state and channels, and the machine's sound card, to describe what plays.
 */
#include "host/player/status_line.h"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/machine.h"
#include "program/session/program.h"

namespace pc::host {
namespace {
// Monotonic host time, so a change of the wall clock cannot stall or rush the throttle.
uint64_t hostNow_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

std::string minutes(unsigned seconds) {
  char text[16];
  // For example, 125 seconds gives "2:05".
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}
}  // namespace

StatusLine::StatusLine(int fd, std::function<std::string()> text)
    : line_(fd), text_(std::move(text)), active_(text_ && isatty(fd) == 1) {}

StatusLine::~StatusLine() {
  line_.finish();
}

void StatusLine::service() {
  if (!active_) return;
  const uint64_t now = hostNow_ns();
  // With no line shown, the text is fetched at once, whatever the interval.
  if (line_.shown() && now - last_ns_ < kInterval_ns) return;
  last_ns_ = now;
  const std::string text = text_();
  if (text.empty())
    line_.finish();
  else
    line_.show(text);
}

std::string playerStatus(const pelzo::Program& program, const Machine& machine) {
  if (!program.session().handlersInstalled()) return {};
  const pelzo::Module& module = program.module();
  const pelzo::SequencerState& seq = program.engine().state();
  if (seq.songPosition == 0 || seq.songPosition > module.songLength) return {};
  // rowCursor 33 gives row 2; a cursor of 0 gives row 0.
  const unsigned row = seq.rowCursor > 0 ? unsigned(seq.rowCursor - 1) / 16 : 0;
  const auto& times = module.songTimeTable;
  // The table has 32 entries per position, one for every two rows, after entry 0, which is shown
  // as the total. Position 2, row 10 gives 32 + 5 + 1 = 38. An index past the table shows 0:00.
  const size_t index = size_t{seq.songPosition - 1u} * 32 + row / 2 + 1;
  const unsigned elapsed = index < times.size() ? times[index] : 0;
  char text[160];
  std::snprintf(text, sizeof text, "%.24s  pos %u/%u row %02u  %s / %s",
                module.title.empty() ? "(no title)" : module.title.c_str(), seq.songPosition,
                module.songLength, row, minutes(elapsed).c_str(), minutes(times[0]).c_str());
  std::string line = text;
  std::string muted;
  for (size_t c = 0; c < program.engine().channels().size(); ++c)
    if (program.engine().channels()[c].enableMask == 0) muted += " " + std::to_string(c + 1);
  if (!muted.empty()) line += "  muted" + muted;
  if (machine.soundBlaster.paused()) line += "  paused";
  // The pitch keys move the pitch constant away from the one the output rate gives.
  if (seq.outputRate != 0) {
    // This is the pitch constant the output rate alone gives. A constant 5% above it shows "pitch
    // +5%", and a rounded 0% shows nothing.
    const double origin = double(pelzo::kPeriodClock_hz) * 256.0 / seq.outputRate;
    const long percent = std::lround((seq.pitchConstant / origin - 1.0) * 100.0);
    if (percent != 0)
      line += std::string("  pitch ") + (percent > 0 ? "+" : "") + std::to_string(percent) + "%";
  }
  return line;
}

}  // namespace pc::host
