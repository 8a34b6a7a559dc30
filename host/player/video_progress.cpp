/*
 * Reports a video render's progress. frame first lets watchSong sample the followed song and
 * decide whether it loops. It then redraws the terminal line at most every 250 ms of host time,
 * with count's rendered time against the expected length, the speed and the size. summary clears
 * that line and reports the finished file through err_, with or without a terminal.
 */
#include "host/player/video_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace pc::host {

VideoProgress::VideoProgress(std::string path, bool stderrIsTerminal,
                             std::optional<uint64_t> limit_ns, Report err)
    : path_(std::move(path)), limit_ns_(limit_ns), err_(std::move(err)) {
  // Without a terminal line_ stays empty, but frame still watches the song and summary still
  // reports.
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
  // 999,999 bytes gives "1000 kB"; 1,234,567 gives "1.2 MB".
  if (bytes < 1'000'000)
    std::snprintf(buf, sizeof buf, "%.0f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

void VideoProgress::watchSong(uint64_t rendered_ns) {
  if (!song_) return;
  now_ = song_();
  // Set on the first frame that finds the song playing, and never moved after.
  if (now_.playing && !songStart_ns_) songStart_ns_ = rendered_ns;
  const uint64_t played_ns = songStart_ns_ ? rendered_ns - *songStart_ns_ : 0;
  // Once set, loops_ stays true for the rest of the render.
  if (now_.loopSwitch ||
      (now_.playing && played_ns > uint64_t{now_.length_s} * 1'000'000'000 + kLoopSlack_ns))
    loops_ = true;
}

std::string VideoProgress::count(uint64_t rendered_ns, uint64_t time_ns) const {
  const double rendered = static_cast<double>(rendered_ns) / 1e9;
  std::string text = clockTime(rendered);
  double length = now_.length_s;
  // The limit, in the video's time, which began `time_ns - rendered_ns` into the run.
  if (loops_ && limit_ns_ && *limit_ns_ + rendered_ns > time_ns)
    length = static_cast<double>(*limit_ns_ + rendered_ns - time_ns) / 1e9;
  else if (loops_)
    length = 0;
  if (length > 0)
    text += " of " + clockTime(length) + " (" +
            std::to_string(std::min(100, static_cast<int>(100 * rendered / length))) + "%)";
  return text;
}

void VideoProgress::frame(uint64_t rendered_ns, uint64_t time_ns, uint64_t fileBytes) {
  watchSong(rendered_ns);
  if (!line_) return;
  const auto now = HostClock::now();
  if (line_->shown() && now - shown_ < std::chrono::milliseconds(250)) return;
  shown_ = now;
  const double rendered = static_cast<double>(rendered_ns) / 1e9;
  const double host = std::chrono::duration<double>(now - begun_).count();
  char speed[32];
  // Seconds rendered per host second since construction; 0 before any host time has passed.
  std::snprintf(speed, sizeof speed, ", %.1fx real time, ", host > 0 ? rendered / host : 0.0);
  line_->show(path_ + ": " + count(rendered_ns, time_ns) + speed + fileSize(fileBytes));
}

void VideoProgress::summary(double duration_s, uint64_t fileBytes) {
  if (line_) line_->clear();
  err_("pelzo: wrote " + path_ + ": " + clockTime(duration_s) + ", " + fileSize(fileBytes) + "\n");
}

}  // namespace pc::host
