#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace pc::host {

// A screenshot: the picture the monitor shows at a virtual time, written to a PNG file.
struct ShotRequest {
  uint64_t time_ns = 0;
  std::string file;
};

// Takes the --shot pictures: each one is a clock event at its virtual time that renders the
// frame the monitor shows then and writes it as a PNG. A picture due while the screen is in a
// text mode (before the playback screen, after the end screen) is not written, and said so: the
// console shows in the terminal, not on the virtual monitor.
class Screenshots {
 public:
  using Report = std::function<void(std::string_view)>;
  Screenshots(Machine& machine, const std::vector<ShotRequest>& shots, Report err);
  Screenshots(const Screenshots&) = delete;
  Screenshots& operator=(const Screenshots&) = delete;
  ~Screenshots();

  // After the run: says which pictures were never taken because the run ended before their time.
  void finish();
  // True when a picture could not be written, fell in a text mode, or the run ended before its
  // time.
  bool failed() const { return failed_; }

 private:
  void take(size_t index);

  Machine& machine_;
  std::vector<ShotRequest> shots_;
  std::vector<EventId> events_;
  std::vector<bool> taken_;
  Report err_;
  bool failed_ = false;
};

}  // namespace pc::host
