#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// The same without a machine: the host file the program will read as its module, with the
// short names of `hostNames` (below) standing for theirs.
using HostNames = std::map<std::string, std::string>;
std::optional<std::string> moduleHostFile(const std::vector<std::string>& words,
                                          const HostNames& hostNames);

// A module path the program cannot take as it is: longer than the program's strings hold with
// ".MOD" added, or with a "\" in it, which DOS takes for a separator.
bool needsShortName(const std::string& hostPath);
// The short DOS name such a path gets, which the host maps to it: six letters or digits of its
// file name, "~" and the smallest number from 1 on that gives a name `taken` does not hold
// ("MYSONG~1.MOD").
std::string shortModuleName(const std::string& hostPath,
                            const std::function<bool(const std::string&)>& taken);

// One line for stderr when the first bytes of a file say it is plainly no module PELZO plays
// (an XM, S3M or IT module, or fewer bytes than a 15-instrument header); nothing otherwise.
std::optional<std::string> moduleWarning(const std::vector<uint8_t>& head, uint64_t fileSize,
                                         const std::string& name);
// The same for a host file (nothing when it cannot be read: the program reports that itself).
std::optional<std::string> moduleFileWarning(const std::string& hostPath);

// An input file read whole: a regular file of at most `maxBytes`, read without waiting on
// anything that is not one (a FIFO, a device, a folder). Otherwise no bytes and a one-line
// reason.
struct InputFile {
  std::optional<std::string> bytes;
  std::string error;
};
InputFile readInputFile(const std::string& path, uint64_t maxBytes);

// The user's own settings file, $XDG_CONFIG_HOME/pelzo/PELZO.INI (by default
// ~/.config/pelzo/PELZO.INI), when it exists. DOS reads it as it reads every file, a regular
// file only.
std::optional<std::string> userSettingsFile();

// The settings file the program will read: the user's own, else the one beside the program.
std::optional<std::string> settingsHostFile(const std::string& dosProgramPath);
// Hands over the lines of a settings file as the program reads them (mapSettingsWithCrLf,
// pelzo::SettingsLineReader), empty ones included; nothing when it is no regular file.
void readSettingsLines(const std::string& hostPath,
                       const std::function<void(const std::string&)>& onLine);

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
// DOS name, up to 16 MiB; a file that needs no change is read as it is, and so is a larger one,
// with a line on `warn`. Gives the file made, if any.
std::unique_ptr<MemoryFile> mapSettingsWithCrLf(Dos& dos, const std::string& dosName,
                                                const std::function<void(std::string_view)>& warn);

// The host files a run of the program reads, as far as the host can tell before it starts:
// the module of each song (its words, and the short names among them; the one the settings file
// names, for a command line that names none), the settings file, the picture file and the key
// file.
std::vector<std::string> runInputs(const std::vector<std::vector<std::string>>& songs,
                                   const std::vector<HostNames>& hostNames,
                                   const std::string& dosProgramPath, const std::string& keysPath);

}  // namespace pc::host
