#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {
class Dos;
}

namespace pc::host {

// The name the program forms from its module word ("mod.title" becomes "MOD.TITLE.MOD"), by the
// program's own rule (pelzo::optionString, pelzo::moduleFileName).
std::string programModuleName(const std::string& word);

// Modules as Linux users keep them (named the Amiga way, "mod.title", or with another
// extension): when the name the program will form from the last module word on the command
// line names no file but the word itself names one, DOS opens that file under the program's
// name. Gives the host file the program will read as its module, if any.
std::optional<std::string> mapModuleName(Dos& dos, const std::vector<std::string>& words);

// One line for stderr when the first bytes of a file say it is plainly no module PELZO plays
// (an XM, S3M or IT module, or fewer bytes than a 15-instrument header); nothing otherwise.
std::optional<std::string> moduleWarning(const std::vector<uint8_t>& head, uint64_t fileSize,
                                         const std::string& name);
// The same for a host file (nothing when it cannot be read: the program reports that itself).
std::optional<std::string> moduleFileWarning(const std::string& hostPath);

// The user's own settings file, $XDG_CONFIG_HOME/pelzo/PELZO.INI (by default
// ~/.config/pelzo/PELZO.INI), when it exists.
std::optional<std::string> userSettingsFile();

// Text with every bare LF line end made CR LF; CR LF, and a lone CR, stay as they are.
std::string withCrLfLineEnds(std::string_view text);

// A file the host makes in memory for the program to read, for as long as the object lives.
class MemoryFile {
 public:
  static std::unique_ptr<MemoryFile> create(std::string_view bytes);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();
  // A host path that opens the file afresh.
  std::string path() const;

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

// The settings file as the program reads it. The program ends its lines at CR only, so a file
// written on Linux (LF line ends) is handed over with CR LF in memory, under the settings file's
// DOS name; a file that needs no change is read as it is. Gives the file made, if any.
std::unique_ptr<MemoryFile> mapSettingsWithCrLf(Dos& dos, const std::string& dosName);

}  // namespace pc::host
