#include "host/machine/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// A temporary name stays within the host's limit for one name.
constexpr size_t kLongestTemporaryStem = NAME_MAX - 16;
}  // namespace

bool CaptureFile::fail(int error) {
  if (error_.empty()) error_ = std::strerror(error);
  return false;
}

bool CaptureFile::open(const std::string& path) {
  discard();
  error_.clear();
  written_ = 0;
  target_ = path;
  struct stat st;
  std::optional<std::string> real;
  mode_t mode = newFileMode();
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode)) {
      // A file the user may not write stays as it is, though its folder would take a new one.
      if (::access(path.c_str(), W_OK) != 0) return fail(errno);
      real = realPath(path);  // the file a link (or /dev/stdout) stands for
      mode = st.st_mode & 07777;
    }
  } else if (errno == ENOENT) {
    struct stat link;
    // A link to a file not there yet is written through, as it is; else the new name goes
    // into the folder as it resolves.
    if (::lstat(path.c_str(), &link) != 0 && !nameOf(path).empty())
      if (auto folder = realPath(folderOf(path))) real = *folder + "/" + nameOf(path);
  }
  if (real) {
    std::string stem = nameOf(*real).substr(0, kLongestTemporaryStem);
    std::string name = folderOf(*real) + "/." + stem + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = name;
      target_ = *real;
      ::fchmod(fd_, mode);
    }
  }
  // Not a regular file, or a folder where no other name can be made: the file as it is.
  if (fd_ < 0) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(errno);
  }
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) != -1;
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

bool CaptureFile::commit() {
  if (fd_ < 0) return !failed();
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    ::unlink(temporary_.c_str());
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
