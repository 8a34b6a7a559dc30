#include "host/player/host_files.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "driver/options.h"
#include "host/player/song_list.h"
#include "platform/dos.h"

namespace pc::host {
namespace {
constexpr size_t kSmallestModule = 600;  // a 15-instrument header: title, 15 samples, order list
constexpr size_t kHeadBytes = 64;
// A settings file holds a few switches; a longer one is handed over as it is.
constexpr size_t kLargestConvertedSettings = 64 * 1024;

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool startsWith(const std::vector<uint8_t>& head, size_t at, const char* text) {
  size_t n = std::strlen(text);
  return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}
}  // namespace

std::string programModuleName(const std::string& word) {
  return pelzo::moduleFileName(pelzo::optionString(word));
}

std::optional<std::string> mapModuleName(Dos& dos, const std::vector<std::string>& words) {
  const std::string* word = nullptr;
  for (const std::string& w : words)
    if (isSongWord(w)) word = &w;
  if (!word) return std::nullopt;
  const std::string formed = programModuleName(*word);
  if (auto path = dos.resolve(formed)) return path;
  auto named = dos.resolve(*word);
  if (!named || !isRegularFile(*named)) return std::nullopt;
  dos.mapName(formed, *named);
  return named;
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
  std::ifstream in(hostPath, std::ios::binary);
  if (!in || !isRegularFile(hostPath)) return std::nullopt;
  std::vector<uint8_t> head(kHeadBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  struct stat st;
  uint64_t size = stat(hostPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::string name = hostPath.rfind("./", 0) == 0 ? hostPath.substr(2) : hostPath;
  return moduleWarning(head, size, name);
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
  if (!isRegularFile(path)) return std::nullopt;
  return path;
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

std::unique_ptr<MemoryFile> mapSettingsWithCrLf(Dos& dos, const std::string& dosName) {
  const std::optional<std::string> hostPath = dos.resolve(dosName);
  if (!hostPath || !isRegularFile(*hostPath)) return nullptr;
  std::ifstream in(*hostPath, std::ios::binary);
  std::string text(kLargestConvertedSettings + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kLargestConvertedSettings) return nullptr;
  const std::string converted = withCrLfLineEnds(text);
  if (converted == text) return nullptr;
  std::unique_ptr<MemoryFile> file = MemoryFile::create(converted);
  if (file) dos.mapName(dosName, file->path());
  return file;
}

}  // namespace pc::host
