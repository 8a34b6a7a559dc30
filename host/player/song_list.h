#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "host/player/host_options.h"

namespace pc::host {

// Several module names on one command line play one after another, each as a whole run of the
// program with the same switches. A word is a module name when the program takes it for one
// (pelzo::namesModule).
bool isSongWord(const std::string& word);

// The program's words for each run: all the switches, in their places, with one module name.
// A command line with at most one name gives itself, unchanged. Each song holds its own words
// only, so a list takes time and memory in step with its length.
std::vector<std::vector<std::string>> wordsPerSong(const std::vector<std::string>& words);

// "out.wav" becomes "out-2.wav" for the second song played ("shot" becomes "shot-2"): with
// several songs each capture file is numbered after the song's turn.
std::string numberedFile(const std::string& path, size_t number);

// The options for turn `number` (from 1) of a list: its captures numbered.
HostOptions optionsForSong(const HostOptions& options, size_t number);
// The options of song `song` of `songs` (wordsPerSong) in a list: the list's, less its words,
// with only the short names among the song's own words, so a list takes time and memory in step
// with its length. Its captures are not numbered yet.
HostOptions songOptions(const HostOptions& options,
                        const std::vector<std::vector<std::string>>& songs, size_t song);
// The options of each song of `songs` (wordsPerSong): one song's are `options` as they are; in
// a list each song's captures are numbered after it, and it keeps none of the list's words and
// only the short names among its own.
std::vector<HostOptions> optionsPerSong(const HostOptions& options,
                                        const std::vector<std::vector<std::string>>& songs);

}  // namespace pc::host
