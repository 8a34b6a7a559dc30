/*
 * Splits a command line that names several modules into one word list per song, each with all the
 * switches and one module name. It also derives each song's options: songOptions keeps only the
 * short names the song's own words use, and optionsForSong numbers every capture file after a
 * turn. optionsPerSong chains the two, numbering each song by its place in the list.
 */
#include "host/player/song_list.h"

#include <algorithm>

#include "host/player/capture_kinds.h"
#include "program/session/options.h"

namespace pc::host {

bool isSongWord(const std::string& word) {
  return pelzo::namesModule(pelzo::optionString(word));
}

std::vector<std::vector<std::string>> wordsPerSong(const std::vector<std::string>& words) {
  std::vector<size_t> songs, switches;
  // Indices rise with i, so both lists come out sorted, and each index lands in exactly one of
  // them.
  for (size_t i = 0; i < words.size(); ++i) (isSongWord(words[i]) ? songs : switches).push_back(i);
  // With no module name or only one, the words come back whole as a single run, so even an empty
  // command line still gives one run.
  if (songs.size() <= 1) return {words};
  std::vector<std::vector<std::string>> runs;
  runs.reserve(songs.size());
  for (size_t song : songs) {
    // The switches before the name, the name, the switches after it.
    const auto after = std::lower_bound(switches.begin(), switches.end(), song);
    std::vector<std::string> run;
    run.reserve(switches.size() + 1);
    for (auto at = switches.begin(); at != after; ++at) run.push_back(words[*at]);
    run.push_back(words[song]);
    for (auto at = after; at != switches.end(); ++at) run.push_back(words[*at]);
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string numberedFile(const std::string& path, size_t number) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot in a directory or at the name's start is no extension: "d.x/shot" gives "d.x/shot-2",
  // ".rc" gives ".rc-2".
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

HostOptions optionsForSong(const HostOptions& options, size_t number) {
  HostOptions o = options;
  for (const CaptureKind& kind : captureKinds())
    kind.rename(o, [&](const std::string& path) { return numberedFile(path, number); });
  return o;
}

HostOptions songOptions(const HostOptions& options,
                        const std::vector<std::vector<std::string>>& songs, size_t song) {
  HostOptions o = options;
  o.programWords.clear();
  o.hostNames.clear();
  // A short name is looked up by the exact word it maps, so only this song's words bring theirs
  // along.
  for (const std::string& word : songs[song])
    if (auto it = options.hostNames.find(word); it != options.hostNames.end())
      o.hostNames.insert(*it);
  return o;
}

std::vector<HostOptions> optionsPerSong(const HostOptions& options,
                                        const std::vector<std::vector<std::string>>& songs) {
  if (songs.size() <= 1) return {options};
  std::vector<HostOptions> each;
  each.reserve(songs.size());
  for (size_t i = 0; i < songs.size(); ++i)
    each.push_back(optionsForSong(songOptions(options, songs, i), i + 1));
  return each;
}

}  // namespace pc::host
