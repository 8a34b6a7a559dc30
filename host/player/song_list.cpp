#include "host/player/song_list.h"

#include <algorithm>

#include "program/session/options.h"

namespace pc::host {

bool isSongWord(const std::string& word) {
  return pelzo::namesModule(pelzo::optionString(word));
}

std::vector<std::vector<std::string>> wordsPerSong(const std::vector<std::string>& words) {
  std::vector<size_t> songs, switches;
  for (size_t i = 0; i < words.size(); ++i) (isSongWord(words[i]) ? songs : switches).push_back(i);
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
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

std::vector<HostOptions> optionsPerSong(const HostOptions& options,
                                        const std::vector<std::vector<std::string>>& songs) {
  if (songs.size() <= 1) return {options};
  // What every song shares, without the list's words and short names.
  HostOptions shared = options;
  shared.programWords.clear();
  shared.hostNames.clear();
  std::vector<HostOptions> each;
  each.reserve(songs.size());
  for (size_t i = 0; i < songs.size(); ++i) {
    HostOptions o = shared;
    for (const std::string& word : songs[i])
      if (auto it = options.hostNames.find(word); it != options.hostNames.end())
        o.hostNames.insert(*it);
    const size_t number = i + 1;
    if (!o.wavPath.empty()) o.wavPath = numberedFile(o.wavPath, number);
    if (!o.tracePath.empty()) o.tracePath = numberedFile(o.tracePath, number);
    if (!o.recordKeysPath.empty()) o.recordKeysPath = numberedFile(o.recordKeysPath, number);
    if (!o.videoPath.empty()) o.videoPath = numberedFile(o.videoPath, number);
    for (ShotRequest& shot : o.shots) shot.file = numberedFile(shot.file, number);
    each.push_back(std::move(o));
  }
  return each;
}

}  // namespace pc::host
