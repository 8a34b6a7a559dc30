#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/machine/terminal_text.h"

namespace pc::host {

// What a person sees while a video renders: when standard error is a terminal, one line there
// updated in place (a TerminalLine: the time rendered against the length the video will have, the
// speed against real time, the file's size so far); at the end, on a terminal or not, one line with
// the file, its duration and its size.
class VideoProgress {
 public:
  using Report = std::function<void(std::string_view)>;
  // What the line knows of the song, read from the program as it runs.
  struct Song {
    unsigned length_s = 0;    // from the song time table, once the module is loaded
    bool playing = false;     // the song plays: the playback screen is up
    bool loopSwitch = false;  // /L
  };
  // `limit_ns`: the machine's time at which the run's limit ends a song that loops.
  VideoProgress(std::string path, bool stderrIsTerminal, std::optional<uint64_t> limit_ns,
                Report err);
  void follow(std::function<Song()> song) { song_ = std::move(song); }
  // A picture at `rendered_ns` of the video, at `time_ns` of the machine's clock, has been made;
  // the line changes a few times a second.
  void frame(uint64_t rendered_ns, uint64_t time_ns, uint64_t fileBytes);
  void summary(double duration_s, uint64_t fileBytes);

  // The time rendered against the length the video will have: the song's, or the limit's once
  // the song loops (/L, or a song that plays on past its length): "0:21 of 0:58 (36%)".
  std::string count(uint64_t rendered_ns, uint64_t time_ns) const;
  static std::string clockTime(double seconds);  // "3:07"
  static std::string fileSize(uint64_t bytes);   // "12.4 MB"

 private:
  using HostClock = std::chrono::steady_clock;
  // The song loops once it has played a second longer than its length.
  static constexpr uint64_t kLoopSlack_ns = 1'000'000'000;
  void watchSong(uint64_t rendered_ns);

  std::string path_;
  std::optional<uint64_t> limit_ns_;
  std::optional<TerminalLine> line_;
  Report err_;
  std::function<Song()> song_;
  Song now_;
  std::optional<uint64_t> songStart_ns_;  // of the video, where the song began to play
  bool loops_ = false;
  HostClock::time_point begun_ = HostClock::now();
  HostClock::time_point shown_{};
};

}  // namespace pc::host
