#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/player/host_options.h"

namespace pc::host {

// What each kind of capture a run writes is: the one table. The option parser, the numbering of
// a list's files, the check before a run (Captures::apart), the console's move off standard
// output (Captures::writesTo), the messages of a capture that fails, the exit code table,
// --help, the manual page and the README's table all walk it.
struct CaptureKind {
  enum class Id { kWav, kTrace, kRecordKeys, kShot, kVideo };
  Id id;
  const char* option;    // "--wav"
  const char* synopsis;  // as --help shows it: "--wav=FILE"
  const char* example;   // a value the option takes: "song.wav"
  const char* file;      // what a message calls it: "the WAV file"
  const char* what;      // what it writes, in a few words
  const char* help;      // what --help says of it (lines break at "\n")
  // A pipe, a device or /dev/stdout takes it as it is (and the console moves to standard error
  // when it is standard output); otherwise it is a regular file only, and a run that names
  // anything else is refused before it starts.
  bool streams;
  // A write that fails part way leaves what reached the file under its name; otherwise the
  // name is left as it was.
  bool keepsPartial;
  // Takes the option's value into the options; a one-line error when the value is bad.
  std::string (*take)(HostOptions& options, const std::string& value);
  // The files it names in a run's options.
  std::vector<std::string> (*files)(const HostOptions& options);
  // Each of its file names replaced by what `change` makes of it.
  void (*rename)(HostOptions& options,
                 const std::function<std::string(const std::string&)>& change);
};
const std::vector<CaptureKind>& captureKinds();
const CaptureKind& captureKind(CaptureKind::Id id);
// The row of an option name ("--wav"), if the table has one.
const CaptureKind* captureKindOf(const std::string& option);

// The options of the rows `pick` takes, as a sentence lists them: "--wav, --trace or --shot".
std::string captureOptions(const std::function<bool(const CaptureKind&)>& pick,
                           const char* conjunction = "or");
// Where a run's captures are written and what becomes of them, a paragraph each: --help and the
// manual page show them.
std::vector<std::string> captureNotes();
// The table as the README shows it, in Markdown.
std::string captureMarkdown();

}  // namespace pc::host
