#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/machine/terminal_text.h"

namespace pelzo {
class Program;
}

namespace pc::host {

// What a person sees while a video renders: when standard error is a terminal, one line there
// updated in place (a TerminalLine: the time rendered against the song's length, the speed
// against real time, the file's size so far); at the end, on a terminal or not, one line on
// `err` with the file, its duration and its size.
class VideoProgress {
 public:
  using Report = std::function<void(std::string_view)>;
  VideoProgress(std::string path, bool stderrIsTerminal, Report err);
  // The song's length comes from the program's song time table once the module is loaded.
  void follow(const pelzo::Program& program) { program_ = &program; }
  // A picture at `rendered_ns` of the video has been made; the line changes a few times a second.
  void frame(uint64_t rendered_ns, uint64_t fileBytes);
  void summary(double duration_s, uint64_t fileBytes);

  static std::string clockTime(double seconds);  // "3:07"
  static std::string fileSize(uint64_t bytes);   // "12.4 MB"

 private:
  using HostClock = std::chrono::steady_clock;
  std::string path_;
  std::optional<TerminalLine> line_;
  Report err_;
  const pelzo::Program* program_ = nullptr;
  HostClock::time_point begun_ = HostClock::now();
  HostClock::time_point shown_{};
};

}  // namespace pc::host
