/*
 * Writes the header of a key record and checks a replay against it. describeRun gathers what
 * decides a song's run: the version, the module, the switches from the settings file and then the
 * command line, the settings lines, and the machine options. recordHeader writes these as "# name:
 * value" comment lines. replayDifferences and replayEndDifference read those lines back as notes,
 * compare them with the current run, and return warning lines. kHeaderNotes ties each note name to
 * a RecordedRun field, for writing and reading alike. Machine options are kept as one
 * space-separated string of "--name=value" words and compared word by word; --limit is judged
 * against the record's end time.
 */
#include "host/player/record_header.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "host/player/host_files.h"
#include "host/player/runner.h"
#include "program/common/version.h"
#include "program/session/options.h"

namespace pc::host {
namespace {

// The notes of a header, by name: the one table for writing them and reading them back.
struct HeaderNote {
  const char* name;
  // A pointer to member, so the same loops read and write any field through run.*field.
  std::string RecordedRun::*field;
};
const HeaderNote kHeaderNotes[] = {{"version", &RecordedRun::version},
                                   {"module", &RecordedRun::module},
                                   {"switches", &RecordedRun::switches},
                                   {"settings file", &RecordedRun::settings},
                                   {"machine", &RecordedRun::machine}};

// How much of a value from a record a message quotes, and how much of the settings file a
// header keeps.
constexpr size_t kQuoted = 80;
// Once the kept settings words reach 1024 characters, later lines are dropped and marked by a
// single " ...".
constexpr size_t kLongestSettings = 1024;
constexpr const char* kMayDiffer = "; the replay may differ from the session\n";
constexpr const char* kLimitOption = "--limit";

std::string quoted(const std::string& value) {
  // An empty value reads "none"; any other is quoted and cut to 80 characters.
  return value.empty() ? "none" : "'" + escapedExcerpt(value, kQuoted) + "'";
}

void addWord(std::string& words, const std::string& word) {
  words += (words.empty() ? "" : " ") + word;
}

// The switches the option stage leaves in effect, as the words that set them.
std::string switchWords(const pelzo::PlayerOptions& o) {
  // The words come in a fixed order. A numeric switch appears only when nonzero, which is why
  // describeRun sets these three to 0 first. For example, /H:22000 in the settings file and /L on
  // the command line give "/H:22000 /L".
  std::string words;
  auto add = [&](bool on, const std::string& word) {
    if (on) addWord(words, word);
  };
  add(o.outputFrequency != 0, "/H:" + std::to_string(o.outputFrequency));
  add(o.dmaBufferSize != 0, "/B:" + std::to_string(o.dmaBufferSize));
  add(o.irq != 0, "/I:" + std::to_string(o.irq));
  add(o.forcePro, "/PRO");
  add(o.forcePlainSb, "/SB");
  add(o.pro40Fix, "/SB4");
  add(o.outputFilter, "/FLT");
  add(o.startWithAnalyzer, "/S");
  add(o.loopModule, "/L");
  return words;
}

// The machine options that change what the program does, with their values in force.
std::string machineWords(const HostOptions& o) {
  char card[32] = "none";
  // The card is written as its base in hex, its irq in decimal, and its version with a two-digit
  // minor. Base 0x220, irq 5 and version 4.5 give "220,5,4.05".
  if (o.soundBlaster.present)
    std::snprintf(card, sizeof card, "%X,%d,%u.%02u", o.soundBlaster.base, o.soundBlaster.irq,
                  o.soundBlaster.major, o.soundBlaster.minor);
  std::string words = "--conv=" + std::to_string(o.conventionalKb) +
                      " --xms=" + (o.xms ? "on" : "off") + " --umb=" + std::to_string(o.umbKb) +
                      " --sb=" + card;
  // The limit in force is recorded, so a headless run without --limit still records --limit=3600.
  if (auto limit = o.runLimit_s()) addWord(words, kLimitOption + ("=" + std::to_string(*limit)));
  return words;
}

// "--xms=on --limit=30" as option and value.
std::vector<std::pair<std::string, std::string>> machineItems(const std::string& words) {
  std::vector<std::pair<std::string, std::string>> items;
  // Splits on single spaces. Empty words, from doubled or trailing spaces, are skipped. A word
  // without "=" gets an empty value: "--xms=on --limit=30" gives (--xms, on) and (--limit, 30).
  for (size_t at = 0; at < words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    const size_t eq = word.find('=');
    if (!word.empty())
      items.emplace_back(word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
    at = end + 1;
  }
  return items;
}

std::string valueOf(const std::vector<std::pair<std::string, std::string>>& items,
                    const std::string& name) {
  // Returns the first match. An absent option and one with an empty value both give "".
  for (const auto& [option, value] : items)
    if (option == name) return value;
  return {};
}

// Whether two limits (whole seconds, "" for none) can end a run differently: not when both lie
// after the end of the record's run.
bool limitsDiffer(const std::string& a, const std::string& b, std::optional<uint64_t> end_ns) {
  // Equal limits never differ. Without a recorded end time, unequal ones always do.
  if (a == b) return false;
  if (!end_ns) return true;
  auto after = [&](const std::string& limit) {
    uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), seconds);
    const bool number = ec == std::errc() && end == limit.data() + limit.size();
    // A limit lies after the run's end when it is none, or a whole number of seconds greater than
    // the end in whole seconds. With an end at 95.5 s (95), "" and "3600" both lie after and do
    // not differ. "90" against "" does differ, and so does any value that is not a number.
    return limit.empty() || (number && seconds > *end_ns / 1'000'000'000ull);
  };
  return !after(a) || !after(b);
}

// The machine options in which the record's run and this one differ, on each side.
std::pair<std::string, std::string> machineDifference(const std::string& recorded,
                                                      const std::string& now,
                                                      std::optional<uint64_t> end_ns) {
  const auto before = machineItems(recorded), after = machineItems(now);
  std::vector<std::string> names;
  // Names in first-seen order across both sides, each once, so an option present on only one side
  // is still compared.
  for (const auto& items : {before, after})
    for (const auto& [option, value] : items)
      if (std::find(names.begin(), names.end(), option) == names.end()) names.push_back(option);
  std::pair<std::string, std::string> differ;
  for (const std::string& name : names) {
    const std::string a = valueOf(before, name), b = valueOf(after, name);
    if (name == kLimitOption ? !limitsDiffer(a, b, end_ns) : a == b) continue;
    // A side without the option reads "no NAME", so the two strings always name the same options
    // in the same order.
    addWord(differ.first, a.empty() ? "no " + name : name + "=" + a);
    addWord(differ.second, b.empty() ? "no " + name : name + "=" + b);
  }
  return differ;
}

struct Record {
  RecordedRun run;
  bool headed = false;  // it has a header
  std::optional<uint64_t> end_ns;
};

Record recordOf(const std::vector<ScriptNote>& notes) {
  Record record;
  // Any header note marks the record as headed; the end note alone does not. A name given twice
  // keeps its last value.
  for (const ScriptNote& note : notes) {
    for (const HeaderNote& h : kHeaderNotes)
      if (note.name == h.name) {
        record.run.*h.field = note.value;
        record.headed = true;
      }
    if (note.name == kEndNote) record.end_ns = parseScriptTime(note.value);
  }
  return record;
}

bool sameModule(const std::string& a, const std::string& b) {
  // Module names match regardless of case, as far as pelzo::upperCase folds it.
  return pelzo::upperCase(a) == pelzo::upperCase(b);
}

// A line of the settings file among the header's words.
void keepSettingsLine(std::string& words, const std::string& line) {
  if (words.size() >= kLongestSettings) {
    // The ends_with check adds the marker only once, however many lines follow.
    if (!words.ends_with("...")) words += " ...";
    return;
  }
  // Each line is kept as written, escaped and cut to the program's longest string.
  addWord(words, escapedExcerpt(line, pelzo::kMaxStringLength));
}

}  // namespace

RecordedRun describeRun(const HostOptions& options, const std::vector<std::string>& words) {
  RecordedRun run;
  run.version = PELZO_VERSION;
  pelzo::PlayerOptions o;
  // Unset until a switch sets them: a switch with a number always sets one, if only to the
  // switch's fallback.
  o.outputFrequency = 0;
  o.dmaBufferSize = 0;
  o.irq = 0;
  // Parses with the program's own option parser, given a callback that does nothing.
  auto apply = [&](const std::string& option) { pelzo::parseOptionString(option, o, [] {}); };
  // The settings file is applied before the command-line words, so a command-line switch overrides
  // it.
  if (auto settings = settingsHostFile(dosProgramPath()))
    readSettingsLines(*settings, [&](const std::string& line) {
      if (line.empty()) return;  // as the option stage skips it
      // The line is parsed upper-cased but kept in the header as written.
      apply(pelzo::upperCase(line));
      keepSettingsLine(run.settings, line);
    });
  for (const std::string& word : words) apply(pelzo::optionString(word));
  run.switches = switchWords(o);
  if (!o.moduleFileName.empty()) {
    const std::string file = pelzo::moduleFileName(o.moduleFileName);
    // Keeps only the part after the last backslash. When there is none, npos + 1 wraps to 0 and
    // the whole name is kept.
    run.module = escapedExcerpt(file.substr(file.find_last_of('\\') + 1), pelzo::kMaxStringLength);
  }
  run.machine = machineWords(options);
  return run;
}

std::string recordHeader(const RecordedRun& run) {
  std::string header = "# A key record of pelzo; --keys=@FILE plays it back.\n";
  // Every note is written even when its value is empty, as "# name:" with nothing after the colon.
  for (const HeaderNote& h : kHeaderNotes)
    header += std::string("# ") + h.name + ":" +
              ((run.*h.field).empty() ? "" : " " + run.*h.field) + "\n";
  return header;
}

std::vector<std::string> replayDifferences(const std::vector<ScriptNote>& notes,
                                           const std::vector<RecordedRun>& songs) {
  const Record record = recordOf(notes);
  // Version, switches and machine are compared with the first song only. The record's module may
  // match any song of the list.
  if (!record.headed || songs.empty()) return {};
  const RecordedRun& run = songs.front();
  const RecordedRun& was = record.run;
  std::vector<std::string> lines;
  const std::string head = "pelzo: --keys: ";
  if (was.version != run.version)
    lines.push_back(head + "the record is of pelzo " + quoted(was.version) + ", this is pelzo '" +
                    run.version + "'" + kMayDiffer);
  if (std::none_of(songs.begin(), songs.end(),
                   [&](const RecordedRun& song) { return sameModule(song.module, was.module); }))
    lines.push_back(head + "the session played " + quoted(was.module) + ", this run " +
                    quoted(run.module) + kMayDiffer);
  if (was.switches != run.switches)
    lines.push_back(head + "the session had the switches " + quoted(was.switches) +
                    " (settings file " + quoted(was.settings) + "), this run " +
                    quoted(run.switches) + " (settings file " + quoted(run.settings) + ")" +
                    kMayDiffer);
  // then and now hold only the options that differ, the same ones on each side.
  const auto [then, now] = machineDifference(was.machine, run.machine, record.end_ns);
  if (!then.empty())
    lines.push_back(head + "the session had " + escapedExcerpt(then, kQuoted) + ", this run " +
                    now + kMayDiffer);
  return lines;
}

std::optional<std::string> replayEndDifference(const std::vector<ScriptNote>& notes,
                                               const RecordedRun& song, uint64_t end_ns) {
  const Record record = recordOf(notes);
  // Only the song whose module the record names is checked, and only when the record has an end
  // time that differs from this one.
  if (!record.headed || !record.end_ns || *record.end_ns == end_ns ||
      !sameModule(record.run.module, song.module))
    return std::nullopt;
  return "pelzo: --keys: the replay ended at " + formatScriptTime(end_ns) + " s, the session at " +
         formatScriptTime(*record.end_ns) + " s: the replay differs from the session\n";
}

}  // namespace pc::host
