#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pc::host {

// A file a run writes for the user: a WAV, a trace, a key record, a picture, a video. A regular
// file, or a name that is not there yet, is written under a temporary name in its own folder and
// takes its name at commit(): the name holds the whole file of the last run to finish, and a run
// that never commits leaves it as it was. The temporary name is the name's own with the process
// and six random characters, the extension kept last (".song.wav.4711.Ab3xYz.wav"); the process
// holds a lock on it while it writes, and a later capture to the same name removes those whose
// process is gone and whose lock nobody holds (a run that was killed). A file whose owner or
// links a rename would change (another user's file, a file with other hard links) is copied into
// at commit, so it keeps both. Anything else (a pipe, /dev/stdout, a terminal, /dev/null) is
// written to as it is, from the start, or refused where only a regular file will do. A write
// that fails is kept with the host's reason ("File too large" past `ulimit -f`, whose signal the
// runner ignores); nothing is appended after it, so the file holds exactly what was counted, and
// bytes already there can still be brought up to date.
class CaptureFile {
 public:
  CaptureFile() = default;
  ~CaptureFile() { discard(); }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // What a name may stand for.
  enum class Accepts {
    kAnyFile,      // a pipe or a device is written as it is
    kRegularFile,  // a regular file or a new name only: anything else is refused
  };
  // False, with the host's reason in error(), when the file cannot be created.
  bool open(const std::string& path, Accepts accepts = Accepts::kAnyFile);
  bool isOpen() const { return fd_ >= 0; }
  // Where the bytes go until commit(): the temporary name, or the file itself. A writer that
  // opens its file by name (the video's encoder) writes there, and nothing through this object.
  const std::string& writePath() const { return temporary_.empty() ? target_ : temporary_; }
  // Bytes can be written again where they were (a WAV header brought up to date).
  bool seekable() const { return seekable_; }
  // Appends all of `count` bytes; false, and nothing appended from then on, when a write fails.
  bool write(const void* bytes, size_t count);
  // Writes over bytes already appended, at `offset` (a seekable file only).
  bool writeAt(uint64_t offset, const void* bytes, size_t count);
  // The bytes appended so far: all of them that reached the file.
  uint64_t written() const { return written_; }
  // Closes the file and gives it its name; false when something was lost (the file still
  // takes its name, with what it holds) or the name could not be given (its folder is gone).
  bool commit();
  // Closes the file and removes what was written under the temporary name.
  void discard();
  bool failed() const { return !error_.empty(); }
  // Why the file could not be created or written in full.
  const std::string& error() const { return error_; }

 private:
  bool fail(int error);
  bool fail(const std::string& reason);
  bool openTemporary(const std::string& real, const struct stat* existing);
  bool copyInPlace();

  int fd_ = -1;
  std::string target_;
  std::string temporary_;  // empty when the file is written as it is
  bool inPlace_ = false;   // copied into the file at commit, which keeps its owner and links
  bool seekable_ = false;
  uint64_t written_ = 0;
  std::string error_;
};

// What a host path stands for, to tell whether two names are one file: its device and inode
// when it is there, following links, and its resolved path when it is not there yet. Nothing
// when its folder cannot be found either.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  std::string path;              // a file that is not there yet
  bool characterDevice = false;  // /dev/null, a terminal: what is written there is not kept
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.path == b.path;
  }
};
std::optional<FileIdentity> fileIdentity(const std::string& path);
// The same for an open descriptor (standard output).
std::optional<FileIdentity> fileIdentity(int fd);

}  // namespace pc::host
