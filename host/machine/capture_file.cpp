#include "host/machine/capture_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc::host {
namespace {

// The folder part of a path and its last name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The mode a new file gets from the user's umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

constexpr const char* kNotRegularFile = "not a regular file";
// A file copied into in place goes over in pieces of this size.
constexpr size_t kCopyChunk = 1 << 16;

// Appends all of `count` bytes to `fd`; false, with errno, when a write fails.
bool writeAll(int fd, const uint8_t* p, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The temporary names of a capture to `name`: "." and the name, ".", the process, ".", six random
// characters, and the name's extension last, so that a writer that goes by the extension (the
// video's encoder) writes the right kind: ".song.wav.4711.Ab3xYz.wav".
constexpr size_t kRandomChars = 6;
constexpr size_t kLongestPid = 10;
constexpr size_t kLongestKeptExtension = 16;
struct TemporaryName {
  std::string head;  // ".song.wav."
  std::string tail;  // ".wav"
};
TemporaryName temporaryName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (extension.size() > kLongestKeptExtension) extension.clear();
  // Within the host's limit for one name: the dots, the process, the random characters.
  const size_t room = NAME_MAX - 3 - kLongestPid - kRandomChars - extension.size();
  return {"." + name.substr(0, room) + ".", extension};
}

// The process that made `entry`, when it is a temporary name of `name`'s kind.
std::optional<pid_t> temporaryOwner(const std::string& entry, const TemporaryName& name) {
  if (entry.size() <= name.head.size() + name.tail.size() || entry.rfind(name.head, 0) != 0 ||
      entry.compare(entry.size() - name.tail.size(), name.tail.size(), name.tail) != 0)
    return std::nullopt;
  const std::string middle =
      entry.substr(name.head.size(), entry.size() - name.head.size() - name.tail.size());
  const size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string::npos || dot > kLongestPid ||
      middle.size() != dot + 1 + kRandomChars)
    return std::nullopt;
  pid_t pid = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return std::nullopt;
    pid = pid * 10 + (middle[i] - '0');
  }
  for (size_t i = dot + 1; i < middle.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(middle[i]))) return std::nullopt;
  return pid;
}

bool processAlive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporary files of `name`'s kind in `folder` that a run killed before its end
// left: their process is gone and nobody holds their lock (a run in another process space may
// have the same number). Only this user's regular files.
void removeStaleTemporaries(const std::string& folder, const TemporaryName& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = temporaryOwner(entry->d_name, name);
    if (!pid || *pid == ::getpid() || processAlive(*pid)) continue;
    const int fd =
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether a file made by this process in the folder gets `existing`'s group, or can be given it.
bool takesGroupOf(int fd, const struct stat& existing) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return st.st_gid == existing.st_gid || ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
}
}  // namespace

bool CaptureFile::fail(int error) {
  return fail(std::string(std::strerror(error)));
}

bool CaptureFile::fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  return false;
}

bool CaptureFile::open(const std::string& path, Accepts accepts) {
  discard();
  error_.clear();
  written_ = 0;
  target_ = path;
  inPlace_ = false;
  struct stat st;
  std::optional<std::string> real;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (!S_ISREG(st.st_mode) && accepts == Accepts::kRegularFile)
      return fail(std::string(kNotRegularFile));
    if (S_ISREG(st.st_mode)) {
      // A file the user may not write stays as it is, though its folder would take a new one.
      if (::access(path.c_str(), W_OK) != 0) return fail(errno);
      real = realPath(path);  // the file a link (or /dev/stdout) stands for
    }
  } else if (errno == ENOENT) {
    struct stat link;
    // A link to a file not there yet is written through, as it is; else the new name goes
    // into the folder as it resolves.
    if (::lstat(path.c_str(), &link) != 0 && !nameOf(path).empty())
      if (auto folder = realPath(folderOf(path))) real = *folder + "/" + nameOf(path);
  }
  if (real) openTemporary(*real, exists ? &st : nullptr);
  // Not a regular file, or a folder where no other name can be made: the file as it is.
  if (fd_ < 0) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(errno);
  }
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) != -1;
  return true;
}

bool CaptureFile::openTemporary(const std::string& real, const struct stat* existing) {
  const std::string folder = folderOf(real);
  const TemporaryName name = temporaryName(nameOf(real));
  removeStaleTemporaries(folder, name);
  std::string path = folder + "/" + name.head + std::to_string(::getpid()) + "." +
                     std::string(kRandomChars, 'X') + name.tail;
  const int fd = ::mkostemps(path.data(), static_cast<int>(name.tail.size()), O_CLOEXEC);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX | LOCK_NB);  // this run's, until it ends: nobody takes it for a stale one
  fd_ = fd;
  temporary_ = path;
  target_ = real;
  // A rename would make the file this user's, with this user's group, and part it from its
  // other links: such a file is copied into instead.
  inPlace_ = existing && (existing->st_uid != ::geteuid() || existing->st_nlink > 1 ||
                          !takesGroupOf(fd, *existing));
  ::fchmod(fd_, existing ? existing->st_mode & 07777 : newFileMode());
  return true;
}

bool CaptureFile::write(const void* bytes, size_t count) {
  if (fd_ < 0 || failed()) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written_ += static_cast<uint64_t>(n);
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool CaptureFile::writeAt(uint64_t offset, const void* bytes, size_t count) {
  if (fd_ < 0 || !seekable_) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool CaptureFile::copyInPlace() {
  const int out = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) return false;
  std::vector<uint8_t> buffer(kCopyChunk);
  bool copied = true;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
      copied = false;
      break;
    }
    at += n;
  }
  const int error = errno;
  const bool closed = ::close(out) == 0;
  if (copied) return closed;
  errno = error;
  return false;
}

bool CaptureFile::commit() {
  if (fd_ < 0) return !failed();
  if (!temporary_.empty() && inPlace_ && !copyInPlace()) fail(errno);
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (!temporary_.empty()) {
    if (inPlace_ || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      if (!inPlace_) fail(errno);
      ::unlink(temporary_.c_str());
    }
  }
  temporary_.clear();
  return !failed();
}

void CaptureFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

namespace {
FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.characterDevice = S_ISCHR(st.st_mode);
  return id;
}
}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return identityOf(st);
  if (errno != ENOENT) return std::nullopt;
  auto folder = realPath(folderOf(path));
  if (!folder) return std::nullopt;
  FileIdentity id;
  id.path = *folder + "/" + nameOf(path);
  return id;
}

std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityOf(st);
}

}  // namespace pc::host
