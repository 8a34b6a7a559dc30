#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/machine/key_script.h"
#include "host/machine/screenshots.h"
#include "host/machine/video_writer.h"
#include "platform/sound_blaster.h"

namespace pc::host {

// The virtual machine's own options: every command-line word that begins with "--".
// Every other word is passed on to the program.
struct HostOptions {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool noWindow = false;          // real time without a window
  bool audioReport = false;       // one line on the sound queue at the end of a real-time run
  std::optional<uint32_t> rtc_s;  // fixed real-time clock at power-on, seconds after midnight
  uint32_t conventionalKb = 560;
  bool xms = true;
  uint32_t umbKb = 160;
  std::vector<ShotRequest> shots;         // --shot, in the order given
  std::vector<std::string> programWords;  // the words the program gets, already translated
  SoundBlasterConfig soundBlaster;        // --sb
  std::string wavPath;                    // --wav
  std::string tracePath;                  // --trace
  KeyScript keys;                         // --keys, in time order
  std::string keysPath;                   // --keys=@FILE: the file the script came from
  std::vector<ScriptNote> keysNotes;      // --keys: the notes of its comment lines
  static constexpr uint64_t kLargestKeyFile = 8u << 20;
  // Modules the program knows by a short DOS name that stands for their host path (a path too
  // long for the program's strings, or with a "\" in it): DOS name -> host path.
  std::map<std::string, std::string> hostNames;
  std::string recordKeysPath;          // --record-keys
  std::string recordHeader;            // the comment lines the record begins with (not an option)
  std::string videoPath;               // --video (a headless run)
  std::optional<VideoSize> videoSize;  // --video-size; without it the kind's own default
  int terminalFd = 0;  // the terminal whose keys a run without a window reads (not an option)
  // --limit: Escape is tapped at this virtual time, and every second after, so that a song
  // that never ends by itself (a backward jump, /L) still ends. Headless runs have a default.
  std::optional<uint32_t> limit_s;
  static constexpr uint32_t kHeadlessLimit_s = 3600;
  // The limit in force: --limit's, or a headless run's own.
  std::optional<uint32_t> runLimit_s() const {
    return limit_s ? limit_s : headless ? std::optional<uint32_t>(kHeadlessLimit_s) : std::nullopt;
  }
};

// The machine's time at which the run's limit taps Escape: --limit, or a headless run's own.
std::optional<uint64_t> runLimit_ns(const HostOptions& options);

struct ParseResult {
  std::optional<HostOptions> options;
  std::string error;  // one line, when options is empty
};

// `exists` tells whether a word names an existing host file or directory.
ParseResult parseHostOptions(const std::vector<std::string>& args,
                             bool (*exists)(const std::string&) = nullptr);

// A host path becomes a DOS name: its "/" turn into "\" so the program does not take it for a
// switch. A word is a host path when it names an existing file or directory, or has a "/" after
// its first character; a word that begins with "/" is one when it is none of the player's
// switches (pelzo::isSwitch) and ends in ".mod" (any case) or holds a second "/". So /L and
// /H:22000 stay as they are, and a missing /x.mod is a file the program does not find.
std::string translateWord(const std::string& word, bool (*exists)(const std::string&));

// "SECONDS:FILE": seconds as a decimal number (at most nine decimals) and a file name.
std::optional<ShotRequest> parseShot(const std::string& value);

// One machine option as --help and the man page show it: its synopsis and its description,
// whose lines break at "\n". Both are made from this one table.
struct MachineOptionDoc {
  const char* synopsis;
  const char* text;
};
const std::vector<MachineOptionDoc>& machineOptionDocs();
std::string helpText();
std::string versionText();

}  // namespace pc::host
