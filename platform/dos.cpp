/*
 * Provides DOS file, clock, vector and termination services on the host. DOS names become host
 * paths through a table of mapped names or through a case-blind walk of each path component. Open
 * host descriptors live in a map keyed by DOS handles. INT 21h is registered as a CPU routine that
 * dispatches on AH. terminate runs the exit-hook chain, closes every descriptor and ends the
 * program by throwing ProgramExit.
 */
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc {
namespace {
constexpr uint8_t kMaxOpenFiles = 15;
// DOS gives sizes and positions in 32 bits.
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Runs of separators, and leading or trailing ones, yield no empty components: "\A\\B\" gives A
// and B.
std::vector<std::string> splitComponents(std::string_view name) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : name) {
    if (isSeparator(c)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The entry of `dir` named `want`: an exact match, else the first match without regard to case
// in sorted order, so the choice never depends on the order the host lists a directory in.
std::optional<std::string> matchEntry(const std::string& dir, const std::string& want) {
  // Dot names pass through unchanged so the host resolves them itself.
  if (want == "." || want == "..") return want;
  std::string exact = dir + "/" + want;
  struct stat st;
  // lstat is used, so a symbolic link counts as an entry even when its target is missing; open
  // then reports that name as not found.
  if (lstat(exact.c_str(), &st) == 0) return want;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> candidates;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, want.c_str()) == 0) candidates.emplace_back(e->d_name);
  }
  closedir(d);
  if (candidates.empty()) return std::nullopt;
  // Sorting fixes the choice when several entries differ only in case, such as a.mod and A.MOD.
  std::sort(candidates.begin(), candidates.end());
  return candidates.front();
}
// A DOS name as mapped names are compared: upper case, "\" for every separator.
std::string comparableName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    c = isSeparator(c) ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

Dos::Dos(Cpu& cpu, Bios& bios, Config config)
    : cpu_(cpu), bios_(bios), config_(std::move(config)), heap_(config_.conventionalKb) {
  output_ = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  notes_ = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  // Every INT 21h call goes to int21 with the caller's registers.
  cpu.setVector(0x21, cpu.registerRoutine("DOS services", [this](Regs& r) { int21(r); }));
}

Dos::~Dos() {
  for (auto& [handle, fd] : files_) ::close(fd);
}

void Dos::writeStdout(std::string_view text) {
  output_(text);
}

void Dos::mapName(std::string_view dosName, std::string hostPath) {
  mapped_[comparableName(dosName)] = std::move(hostPath);
}

std::optional<std::string> Dos::resolve(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  // Mapped names win over the host folders, whether or not a host file of that name exists.
  if (auto it = mapped_.find(comparableName(name)); it != mapped_.end()) return it->second;
  return resolveOnHost(name);
}

std::optional<std::string> Dos::resolveOnHost(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A leading separator starts the walk at the host root, otherwise at the current folder:
  // "\MODS\A.MOD" gives "/MODS/A.MOD" and "A.MOD" gives "./A.MOD", each component in its host
  // spelling.
  std::string path = isSeparator(name.front()) ? "" : ".";
  for (const std::string& part : splitComponents(name)) {
    auto entry = matchEntry(path.empty() ? "/" : path, part);
    if (!entry) return std::nullopt;
    path += "/" + *entry;
  }
  // A name made only of separators has no components and resolves to the root.
  return path.empty() ? std::string("/") : path;
}

std::optional<uint16_t> Dos::open(std::string_view name, OpenMode mode, DosError* error) {
  auto fail = [&](DosError e) -> std::optional<uint16_t> {
    if (error) *error = e;
    return std::nullopt;
  };
  // At most 15 files may be open at once, not counting the standard handles.
  if (files_.size() >= kMaxOpenFiles) return fail(DosError::kTooManyFiles);
  auto path = resolve(name);
  if (!path) return fail(DosError::kFileNotFound);
  // The name is there, so whatever stops it now is worth a word to the user.
  auto cannotOpen = [&](const char* reason) {
    notes_("pelzo: '" + *path + "' is there but cannot be opened: " + reason + "\n");
  };
  // Without waiting: a FIFO or a device opens at once, and is then turned away for what it is.
  int flags = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; it is cleared again once the file
  // is known to be regular.
  int fd = ::open(path->c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return fail(DosError::kFileNotFound);  // a link to nowhere
    cannotOpen(std::strerror(errno));
    return fail(DosError::kAccessDenied);
  }
  struct stat st;
  // refused stays null only for a regular file of at most 4 GiB; a larger file could not report
  // its size or position in DOS's 32 bits.
  const char* refused = nullptr;
  if (fstat(fd, &st) != 0)
    refused = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    refused = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    refused = "not a regular file";
  else if (static_cast<uint64_t>(st.st_size) > kLargestFile)
    refused = "larger than a DOS file can be (4 GiB)";
  if (refused) {
    ::close(fd);
    cannotOpen(refused);
    return fail(DosError::kAccessDenied);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  uint16_t handle = nextHandle_;
  while (files_.count(handle)) ++handle;
  nextHandle_ = static_cast<uint16_t>(handle + 1);
  files_[handle] = fd;
  if (error) *error = DosError::kNone;
  return handle;
}

std::optional<uint16_t> Dos::read(uint16_t handle, uint8_t* dst, uint16_t count) {
  auto it = files_.find(handle);
  if (it == files_.end()) return std::nullopt;
  uint32_t done = 0;
  // A host read may return fewer bytes than asked, so the loop reads again until count is reached
  // or the file ends. A short result therefore means end of file.
  while (done < count) {
    ssize_t n = ::read(it->second, dst + done, count - done);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<uint16_t>(done);
}

std::optional<uint16_t> Dos::read(uint16_t handle, FarPtr dst, uint16_t count) {
  // Reads into a host buffer first and copies only the bytes actually read into emulated memory.
  std::vector<uint8_t> buffer(count);
  auto n = read(handle, buffer.data(), count);
  if (n) cpu_.memory().copyIn(dst, buffer.data(), *n);
  return n;
}

std::optional<uint32_t> Dos::seek(uint16_t handle, int32_t offset, Seek whence) {
  auto it = files_.find(handle);
  if (it == files_.end()) return std::nullopt;
  int w = whence == Seek::kSet ? SEEK_SET : whence == Seek::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(it->second, offset, w);
  if (pos < 0) return std::nullopt;
  return static_cast<uint32_t>(pos);
}

std::optional<uint32_t> Dos::size(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return std::nullopt;
  struct stat st;
  if (fstat(it->second, &st) != 0) return std::nullopt;
  // The size is clamped because the file can grow past 4 GiB after it was opened.
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kLargestFile));
}

bool Dos::close(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return false;
  ::close(it->second);
  files_.erase(it);
  return true;
}

void Dos::terminate(int exitCode) {
  exitCode_ = exitCode;
  terminating_ = true;
  // Each hook is cleared before it runs, so the chain goes on only if that hook installs another,
  // such as the one it saved. The loop ends when a hook leaves none.
  while (!exitProc_.isNull()) {
    FarPtr hook = exitProc_;
    exitProc_ = FarPtr{};
    Regs r;
    cpu_.farCall(hook, r);
  }
  for (auto& [handle, fd] : files_) ::close(fd);
  files_.clear();
  // The function never returns; control leaves through ProgramExit to whichever caller catches it.
  throw ProgramExit{exitCode_};
}

void Dos::int21(Regs& r) {
  switch (r.ah()) {
    case 0x25:
      cpu_.setVector(r.al(), FarPtr{r.ds, r.dx});
      break;
    case 0x35: {
      FarPtr v = cpu_.vector(r.al());
      r.es = v.segment;
      r.bx = v.offset;
      break;
    }
    case 0x2C: {
      // DOS keeps the time of day in the BIOS tick count.
      uint64_t centis = uint64_t{bios_.tickCount()} * 8640000ull / Bios::kTicksPerDay;
      r.setCh(static_cast<uint8_t>(centis / 360000));
      r.setCl(static_cast<uint8_t>(centis / 6000 % 60));
      r.setDh(static_cast<uint8_t>(centis / 100 % 60));
      r.setDl(static_cast<uint8_t>(centis % 100));
      break;
    }
    case 0x2D: {
      // Any field out of range leaves the clock and timeSet_ untouched and answers AL=FFh.
      if (r.ch() > 23 || r.cl() > 59 || r.dh() > 59 || r.dl() > 99) {
        r.setAl(0xFF);
        break;
      }
      timeSet_ = Time{r.ch(), r.cl(), r.dh(), r.dl()};
      uint64_t centis = ((r.ch() * 60ull + r.cl()) * 60ull + r.dh()) * 100ull + r.dl();
      // Rounded up, so reading the time back gives the time that was set.
      bios_.setTickCount(
          static_cast<uint32_t>((centis * Bios::kTicksPerDay + 8640000ull - 1) / 8640000ull));
      r.setAl(0x00);
      break;
    }
    case 0x4C:
      // AL carries the exit code.
      terminate(r.al());
    default:
      // An unknown function answers with carry set and AX=1.
      r.carry = true;
      r.ax = 1;  // invalid function
  }
}

}  // namespace pc
