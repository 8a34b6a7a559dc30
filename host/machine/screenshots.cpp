/*
 * Schedules one clock event per requested picture when it is built; each event runs take, which
 * writes the rendered frame as a PNG or reports why it cannot. After the run, finish takes each
 * picture whose time the clock has reached and reports the rest. The destructor cancels every
 * event that never ran, so none fires into a destroyed object.
 */
#include "host/machine/screenshots.h"

#include <cstdio>
#include <string>

#include "host/machine/png_writer.h"

namespace pc::host {
namespace {
// 12'500'000'000 ns gives "12.500".
std::string seconds(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ns) / 1e9);
  return buf;
}
}  // namespace

Screenshots::Screenshots(Machine& machine, const std::vector<ShotRequest>& shots, Report err)
    : machine_(machine), shots_(shots), taken_(shots.size(), false), err_(std::move(err)) {
  // events_, shots_ and taken_ share index i; the event captures this, which is why the destructor
  // cancels events still pending.
  for (size_t i = 0; i < shots_.size(); ++i)
    events_.push_back(machine_.clock.scheduleAt(shots_[i].time_ns, [this, i] { take(i); }));
}

Screenshots::~Screenshots() {
  for (size_t i = 0; i < events_.size(); ++i)
    if (!taken_[i]) machine_.clock.cancel(events_[i]);
}

void Screenshots::take(size_t index) {
  // Marked first, so that neither finish nor the destructor cancels or takes it again, even when
  // it fails.
  taken_[index] = true;
  const ShotRequest& shot = shots_[index];
  // In a text mode the screen holds the console, which stays in the terminal: no picture.
  if (!machine_.vga.graphicsMode()) {
    failed_ = true;
    err_("pelzo: at " + seconds(shot.time_ns) +
         " s the screen is in text mode, which shows in the terminal; the picture " + shot.file +
         " was not written\n");
    return;
  }
  std::string problem = writeIndexedPng(shot.file, machine_.vga.render());
  if (!problem.empty()) {
    failed_ = true;
    err_("pelzo: cannot write the picture " + shot.file + ": " + problem + "\n");
  }
}

void Screenshots::finish() {
  for (size_t i = 0; i < shots_.size(); ++i) {
    if (taken_[i]) continue;
    // The run ended at the very moment of the picture, before its event could run.
    if (shots_[i].time_ns <= machine_.clock.now_ns()) {
      machine_.clock.cancel(events_[i]);
      take(i);
      continue;
    }
    // Only a time after the run's end leaves a picture untaken.
    failed_ = true;
    err_("pelzo: the run ended at " + seconds(machine_.clock.now_ns()) + " s, before the picture " +
         shots_[i].file + " at " + seconds(shots_[i].time_ns) + " s; it was not written\n");
  }
}

}  // namespace pc::host
