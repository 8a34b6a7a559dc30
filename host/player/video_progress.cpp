#include "host/player/video_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "program/session/program.h"

namespace pc::host {

VideoProgress::VideoProgress(std::string path, bool stderrIsTerminal, Report err)
    : path_(std::move(path)), err_(std::move(err)) {
  if (stderrIsTerminal) line_.emplace(STDERR_FILENO);
}

std::string VideoProgress::clockTime(double seconds) {
  const long s = static_cast<long>(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string VideoProgress::fileSize(uint64_t bytes) {
  char buf[32];
  if (bytes < 1'000'000)
    std::snprintf(buf, sizeof buf, "%.0f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

void VideoProgress::frame(uint64_t rendered_ns, uint64_t fileBytes) {
  if (!line_) return;
  const auto now = HostClock::now();
  if (line_->shown() && now - shown_ < std::chrono::milliseconds(250)) return;
  shown_ = now;
  const double rendered = static_cast<double>(rendered_ns) / 1e9;
  const double host = std::chrono::duration<double>(now - begun_).count();
  const unsigned length = program_ ? program_->module().songTimeTable[0] : 0;
  std::string line = path_ + ": " + clockTime(rendered);
  if (length > 0)
    line += " of " + clockTime(length) + " (" +
            std::to_string(std::min(100, static_cast<int>(100 * rendered / length))) + "%)";
  char speed[32];
  std::snprintf(speed, sizeof speed, ", %.1fx real time, ", host > 0 ? rendered / host : 0.0);
  line_->show(line + speed + fileSize(fileBytes));
}

void VideoProgress::summary(double duration_s, uint64_t fileBytes) {
  if (line_) line_->clear();
  err_("pelzo: wrote " + path_ + ": " + clockTime(duration_s) + ", " + fileSize(fileBytes) + "\n");
}

}  // namespace pc::host
