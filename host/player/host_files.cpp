#include "host/player/host_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/player/song_list.h"
#include "platform/dos.h"
#include "program/display/graphics.h"
#include "program/session/options.h"

namespace pc::host {
namespace {
constexpr size_t kSmallestModule = 600;  // a 15-instrument header: title, 15 samples, order list
constexpr size_t kHeadBytes = 64;
// A settings file holds a few switches; one past this is handed over as it is, with a warning
// when it has LF line ends (the copy with CR LF is kept in memory).
constexpr size_t kLargestConvertedSettings = 16u << 20;

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool startsWith(const std::vector<uint8_t>& head, size_t at, const char* text) {
  size_t n = std::strlen(text);
  return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

// Opens an input without waiting on it: a descriptor for a regular file, else -1 and the
// reason.
int openInput(const std::string& path, struct stat& st, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0)
    error = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  if (!error.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Up to `count` bytes from the start of an open file, in room for `expected` taken at once.
std::string readUpTo(int fd, uint64_t count, uint64_t expected = 0) {
  std::string bytes;
  bytes.reserve(std::min(count, expected));
  char buffer[65536];
  while (bytes.size() < count) {
    const ssize_t n = ::read(fd, buffer, std::min<uint64_t>(sizeof buffer, count - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// The module the program will read: the name it forms from the last module word, and the host
// file behind it, found through `resolve`; `byWord` when only the word itself names the file.
struct ModuleFile {
  std::string formed, host;
  bool byWord = false;
};
template <typename Resolve>
std::optional<ModuleFile> findModuleFile(const std::vector<std::string>& words,
                                         const Resolve& resolve) {
  const std::string* word = nullptr;
  for (const std::string& w : words)
    if (isSongWord(w)) word = &w;
  if (!word) return std::nullopt;
  const std::string formed = programModuleName(*word);
  // A word that names its file as it is, ".mod" and all, is that file: the program's name for
  // it differs in case alone, and no folder need be searched for it (a list of thousands of
  // songs in one folder would search it for every song).
  std::string asTyped = *word;
  std::replace(asTyped.begin(), asTyped.end(), '\\', '/');
  if (pelzo::upperCase(*word) == formed && isRegularFile(asTyped))
    return ModuleFile{formed, asTyped, true};
  if (auto path = resolve(formed)) return ModuleFile{formed, *path, false};
  auto named = resolve(*word);
  if (!named || !isRegularFile(*named)) return std::nullopt;
  return ModuleFile{formed, *named, true};
}
}  // namespace

std::string programModuleName(const std::string& word) {
  return pelzo::moduleFileName(pelzo::optionString(word));
}

std::optional<std::string> mapModuleName(Dos& dos, const std::vector<std::string>& words) {
  auto module = findModuleFile(words, [&](const std::string& name) { return dos.resolve(name); });
  if (!module) return std::nullopt;
  if (module->byWord) dos.mapName(module->formed, module->host);
  return module->host;
}

std::optional<std::string> moduleHostFile(const std::vector<std::string>& words,
                                          const HostNames& hostNames) {
  auto module = findModuleFile(words, [&](const std::string& name) {
    // A short name is made as the program forms the name of its module.
    if (auto it = hostNames.find(programModuleName(name)); it != hostNames.end())
      return std::optional(it->second);
    return Dos::resolveOnHost(name);
  });
  if (!module) return std::nullopt;
  return module->host;
}

bool needsShortName(const std::string& hostPath) {
  constexpr size_t kExtension = 4;  // ".MOD", which the program may add
  return hostPath.size() + kExtension > pelzo::kMaxStringLength ||
         hostPath.find('\\') != std::string::npos;
}

std::string shortModuleName(const std::string& hostPath,
                            const std::function<bool(const std::string&)>& taken) {
  constexpr size_t kStem = 6;  // as DOS made short names: six characters, "~", a number
  std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::string stem;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) && stem.size() < kStem)
      stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem.empty()) stem = "MODULE";
  for (size_t number = 1;; ++number) {
    std::string shortName = stem + "~" + std::to_string(number) + ".MOD";
    if (!taken(shortName)) return shortName;
  }
}

InputFile readInputFile(const std::string& path, uint64_t maxBytes) {
  struct stat st;
  InputFile file;
  const int fd = openInput(path, st, file.error);
  if (fd < 0) return file;
  // One byte more than allowed tells a file that has grown past its size.
  std::string bytes = readUpTo(fd, maxBytes + 1, static_cast<uint64_t>(st.st_size) + 1);
  ::close(fd);
  if (bytes.size() > maxBytes)
    file.error = "larger than " + std::to_string(maxBytes) + " bytes";
  else
    file.bytes = std::move(bytes);
  return file;
}

std::optional<std::string> moduleWarning(const std::vector<uint8_t>& head, uint64_t fileSize,
                                         const std::string& name) {
  auto plays = [&](const char* format) {
    return "pelzo: '" + name + "' is " + format + " module, which PELZO does not play";
  };
  if (startsWith(head, 0, "Extended Module:")) return plays("an XM");
  if (startsWith(head, 0, "IMPM")) return plays("an IT");
  if (startsWith(head, 44, "SCRM")) return plays("an S3M");
  if (fileSize < kSmallestModule)
    return "pelzo: '" + name + "' is no module: " + std::to_string(fileSize) +
           " bytes, fewer than a module's header";
  return std::nullopt;
}

std::optional<std::string> moduleFileWarning(const std::string& hostPath) {
  struct stat st;
  std::string error;
  const int fd = openInput(hostPath, st, error);
  if (fd < 0) return std::nullopt;
  const std::string head = readUpTo(fd, kHeadBytes);
  ::close(fd);
  std::string name = hostPath.rfind("./", 0) == 0 ? hostPath.substr(2) : hostPath;
  return moduleWarning(std::vector<uint8_t>(head.begin(), head.end()),
                       static_cast<uint64_t>(st.st_size), name);
}

std::optional<std::string> userSettingsFile() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0])
    base = std::string(home) + "/.config";
  else
    return std::nullopt;
  std::string path = base + "/pelzo/PELZO.INI";
  // Whatever is there is the user's: one that is no regular file gets DOS's word on it.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::optional<std::string> settingsHostFile(const std::string& dosProgramPath) {
  if (auto settings = userSettingsFile()) return settings;
  return Dos::resolveOnHost(pelzo::settingsFileName(dosProgramPath));
}

void readSettingsLines(const std::string& hostPath,
                       const std::function<void(const std::string&)>& onLine) {
  struct stat st;
  std::string error;
  const int fd = openInput(hostPath, st, error);
  if (fd < 0) return;
  // As mapSettingsWithCrLf hands the file over: a short one with its line ends made CR LF.
  const bool converted = static_cast<uint64_t>(st.st_size) <= kLargestConvertedSettings;
  pelzo::SettingsLineReader reader;
  for (bool more = true; more;) {
    std::string chunk = readUpTo(fd, converted ? kLargestConvertedSettings + 1 : 65536);
    if (chunk.empty()) break;
    more = reader.feed(converted ? withCrLfLineEnds(chunk) : chunk, onLine) && !converted;
  }
  ::close(fd);
  reader.finish(onLine);
}

std::string withCrLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::unique_ptr<MemoryFile> MemoryFile::create(std::string_view bytes) {
  const int fd = memfd_create("pelzo-settings", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<MemoryFile> file(new MemoryFile(fd));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  return file;
}

MemoryFile::~MemoryFile() {
  close(fd_);
}

std::string MemoryFile::path() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

std::unique_ptr<MemoryFile> mapSettingsWithCrLf(Dos& dos, const std::string& dosName,
                                                const std::function<void(std::string_view)>& warn) {
  const std::optional<std::string> hostPath = dos.resolve(dosName);
  if (!hostPath) return nullptr;
  struct stat st;
  std::string error;
  const int fd = openInput(*hostPath, st, error);
  if (fd < 0) return nullptr;  // DOS says why when the program opens it
  const std::string text = readUpTo(fd, kLargestConvertedSettings + 1);
  ::close(fd);
  const std::string converted = withCrLfLineEnds(text);
  if (converted == text) return nullptr;
  if (text.size() > kLargestConvertedSettings) {
    warn("pelzo: the settings file '" + *hostPath + "' is larger than " +
         std::to_string(kLargestConvertedSettings >> 20) +
         " MiB; it is read as it is, and its LF line ends do not end its lines\n");
    return nullptr;
  }
  std::unique_ptr<MemoryFile> file = MemoryFile::create(converted);
  if (file) dos.mapName(dosName, file->path());
  return file;
}

namespace {
// The host file of the module a settings file names, as the program reads it: its last line
// that names one. Nothing for a file past the size the host converts.
std::optional<std::string> settingsModuleFile(const std::string& settingsPath) {
  InputFile file = readInputFile(settingsPath, kLargestConvertedSettings);
  if (!file.bytes) return std::nullopt;
  std::string name;
  const auto onLine = [&](const std::string& line) {
    if (!line.empty() && pelzo::namesModule(pelzo::upperCase(line))) name = line;
  };
  pelzo::SettingsLineReader reader;
  if (reader.feed(withCrLfLineEnds(*file.bytes), onLine)) reader.finish(onLine);
  if (name.empty()) return std::nullopt;
  return Dos::resolveOnHost(programModuleName(name));
}
}  // namespace

std::vector<std::string> runInputs(const std::vector<std::vector<std::string>>& songs,
                                   const std::vector<HostNames>& hostNames,
                                   const std::string& dosProgramPath, const std::string& keysPath) {
  std::vector<std::string> inputs;
  const std::optional<std::string> settings = settingsHostFile(dosProgramPath);
  for (size_t i = 0; i < songs.size(); ++i) {
    auto module = moduleHostFile(songs[i], hostNames[i]);
    // A command line that names no module plays the one the settings file names.
    if (!module && !songs[i].empty() && settings) module = settingsModuleFile(*settings);
    if (module) inputs.push_back(*module);
  }
  if (settings) inputs.push_back(*settings);
  if (auto picture = Dos::resolveOnHost(pelzo::Graphics::pictureFileName(dosProgramPath)))
    inputs.push_back(*picture);
  if (!keysPath.empty()) inputs.push_back(keysPath);
  return inputs;
}

}  // namespace pc::host
