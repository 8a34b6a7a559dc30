#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/heap.h"

namespace pc {

// Thrown by `Dos::terminate` once the termination hooks have run: the program is over.
struct ProgramExit {
  int code;
};

// DOS error codes the file services return.
enum class DosError : uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
};

// The DOS services the program uses, on the host's file system.
//  - Files: open (read, write or read/write), read, seek, size, close. Names are resolved the
//    DOS way: "\" and "/" both separate, each component is matched exactly first and then
//    without regard to case. Only a regular file of at most 4 GiB opens; anything else (a
//    folder, a FIFO, a device) is turned away at once, without waiting on it.
//  - Standard output, the program's own path and its command words.
//  - The conventional memory heap.
//  - INT 21h: AH=25h/35h set and get a vector, AH=2Ch/2Dh get and set the time, AH=4Ch end.
//  - Termination through the hook chain: `exitProc` names a far routine that runs when the
//    program ends, on every way out; a hook that links itself keeps the previous one and puts it
//    back when it runs, and DOS runs hooks until none is left.
class Dos {
 public:
  enum class OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
  enum class Seek : uint8_t { kSet = 0, kCurrent = 1, kEnd = 2 };

  struct Config {
    std::string programPath;         // as DOS reports it, e.g. "\HOME\ME\PELZO\PELZO.EXE"
    std::vector<std::string> words;  // the command words
    uint32_t conventionalKb = 560;   // free conventional memory for the heap
  };

  Dos(Cpu& cpu, Bios& bios, Config config);
  ~Dos();

  // Standard output goes to this sink (by default the host's standard output).
  void setOutput(std::function<void(std::string_view)> sink) { output_ = std::move(sink); }
  void writeStdout(std::string_view text);
  // The machine's own notes to the user go to this sink (by default the host's standard
  // error): a name that exists on the host but cannot be opened gets one line with the host's
  // reason, since the program can only say that it did not find the file.
  void setNotes(std::function<void(std::string_view)> sink) { notes_ = std::move(sink); }

  const std::string& programPath() const { return config_.programPath; }
  const std::vector<std::string>& commandWords() const { return config_.words; }

  // Files. A failed open gives the error in `error` and no handle.
  std::optional<uint16_t> open(std::string_view name, OpenMode mode, DosError* error = nullptr);
  // Reads up to `count` bytes into real-mode memory (or a buffer of the program); returns the
  // number read, 0 at the end of the file, and no value on an error.
  std::optional<uint16_t> read(uint16_t handle, FarPtr dst, uint16_t count);
  std::optional<uint16_t> read(uint16_t handle, uint8_t* dst, uint16_t count);
  std::optional<uint32_t> seek(uint16_t handle, int32_t offset, Seek whence);
  std::optional<uint32_t> size(uint16_t handle);
  bool close(uint16_t handle);
  size_t openFileCount() const { return files_.size(); }

  // The host path a DOS name resolves to, if every component exists (or the name is mapped).
  std::optional<std::string> resolve(std::string_view name) const;
  // The same on the host's folders alone, without the mapped names.
  static std::optional<std::string> resolveOnHost(std::string_view name);
  // From now on the DOS name `dosName` stands for the host file `hostPath`, whatever the folders
  // hold: the host names a file the program knows by another name (a module without ".MOD",
  // the user's own settings file). Names compare without regard to case, "\" and "/" alike.
  void mapName(std::string_view dosName, std::string hostPath);

  Heap& heap() { return heap_; }

  // The termination hook chain.
  FarPtr exitProc() const { return exitProc_; }
  void setExitProc(FarPtr hook) { exitProc_ = hook; }
  [[noreturn]] void terminate(int exitCode);

  // The DOS clock, as INT 21h AH=2Dh last set it (hours, minutes, seconds, hundredths).
  struct Time {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  };
  std::optional<Time> timeLastSet() const { return timeSet_; }

 private:
  void int21(Regs& r);

  Cpu& cpu_;
  Bios& bios_;
  Config config_;
  Heap heap_;
  std::function<void(std::string_view)> output_;
  std::function<void(std::string_view)> notes_;
  std::map<uint16_t, int> files_;              // DOS handle -> host descriptor
  std::map<std::string, std::string> mapped_;  // mapped DOS name (as compared) -> host path
  uint16_t nextHandle_ = 5;                    // 0..4 are the standard handles
  FarPtr exitProc_{};
  std::optional<Time> timeSet_;
  int exitCode_ = 0;
  bool terminating_ = false;
};

}  // namespace pc
