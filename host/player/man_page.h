#pragma once
#include <string>
#include <vector>

namespace pc::host {

// A key and what it does, for the manual and the README.
struct KeyDoc {
  const char* keys;
  const char* effect;
};
// The player's keys while a module plays.
const std::vector<KeyDoc>& playbackKeyDocs();
// The window's own keys, which never reach the player.
const std::vector<KeyDoc>& windowKeyDocs();
// The host's keys for a list of songs, in the window and on the terminal; never the player's.
const std::vector<KeyDoc>& listKeyDocs();

// The three key tables for --help, and as Markdown for the README.
std::string keyHelpText();
std::string keyMarkdown();

// The manual page pelzo(1) in roff, made from the same tables as --help.
std::string manPage();

}  // namespace pc::host
