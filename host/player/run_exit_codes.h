#pragma once
#include <string>
#include <vector>

#include "program/common/program_exit_codes.h"

namespace pc::host {

// The runner's own exit codes. The program's (pelzo::kExitNormal, kExitFailure,
// kExitShortPicture) are in program/common/program_exit_codes.h; a run a signal stopped ends with
// StopSignals::exitCode.

// A bad machine option, or a capture (capture_kinds.h) that names a file it may not or cannot be
// created or written in full. A program that ended with a code other than 0 keeps its own.
inline constexpr int kExitHostFailure = 2;
// The machine had to stop the program: an emulation fault.
inline constexpr int kExitEmulationFault = 3;
// The runner itself failed on something it did not expect: a fault of pelzo, not of the machine.
inline constexpr int kExitInternalError = 4;
// The connection to the X display was lost: the window went with it, the run ended as when the
// person closes the window, the captures finished.
inline constexpr int kExitDisplayLost = 5;
// What pelzo says when the host has no more memory to give it; the run ends with
// pelzo::kExitFailure, as the program does when the machine's memory is too small.
inline constexpr const char* kOutOfMemoryMessage = "pelzo: not enough memory\n";

// Every exit code of a run and what it means, in order: the one table that --help, the manual
// page and the README show.
struct ExitCodeDoc {
  int code;
  std::string meaning;
};
const std::vector<ExitCodeDoc>& exitCodeDocs();
// What a list of songs ends with.
inline constexpr const char* kListExitNote = "With several songs, the last code that is not 0.";
// The codes as --help shows them, a line each.
std::string exitCodeText();
// The codes as the README's table shows them, in Markdown.
std::string exitCodeMarkdown();

}  // namespace pc::host
