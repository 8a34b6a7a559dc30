#include "host/player/song_list.h"

#include "host/player/capture_kinds.h"
#include "program/session/options.h"

namespace pc::host {

bool isSongWord(const std::string& word) {
  return pelzo::namesModule(pelzo::optionString(word));
}

std::vector<std::vector<std::string>> wordsPerSong(const std::vector<std::string>& words) {
  std::vector<size_t> songs;
  for (size_t i = 0; i < words.size(); ++i)
    if (isSongWord(words[i])) songs.push_back(i);
  if (songs.size() <= 1) return {words};
  std::vector<std::vector<std::string>> runs;
  for (size_t song : songs) {
    std::vector<std::string> run;
    for (size_t i = 0; i < words.size(); ++i)
      if (i == song || !isSongWord(words[i])) run.push_back(words[i]);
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

HostOptions optionsForSong(const HostOptions& options, size_t number) {
  HostOptions o = options;
  for (const CaptureKind& kind : captureKinds())
    kind.rename(o, [&](const std::string& path) { return numberedFile(path, number); });
  return o;
}

}  // namespace pc::host
