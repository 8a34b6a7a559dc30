#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/machine/key_script.h"
#include "host/player/host_options.h"

namespace pc::host {

// What decides a song's run besides its keys, as the header of a key record says it: comment
// lines "# NAME: VALUE", which --keys reads back as notes (key_script.h).
struct RecordedRun {
  std::string version;   // pelzo's
  std::string module;    // the module's file name, as the program names it
  std::string switches;  // the switches in effect: the settings file's, then the command line's
  std::string settings;  // the settings file's words, a line each
  std::string machine;   // the machine options that change the run ("--xms=on --limit=30")
};

// The run of one song: the options and the program's words for it, and the settings file.
RecordedRun describeRun(const HostOptions& options, const std::vector<std::string>& words);
// The header of a record of that run.
std::string recordHeader(const RecordedRun& run);

// A replay checked against the header of the record it plays (`notes`), before it starts: a
// line for each way the record's run differs from this one (`songs`, a run for each song of
// the list; the record's module may be any of theirs). Nothing for a record without a header.
std::vector<std::string> replayDifferences(const std::vector<ScriptNote>& notes,
                                           const std::vector<RecordedRun>& songs);
// After a replayed song: a line when it ended at another time than the record's run did.
std::optional<std::string> replayEndDifference(const std::vector<ScriptNote>& notes,
                                               const RecordedRun& song, uint64_t end_ns);

}  // namespace pc::host
