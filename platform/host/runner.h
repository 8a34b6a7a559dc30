#pragma once
#include <functional>
#include <string_view>

#include "platform/host/host_options.h"

namespace pc::host {

// Exit code of a run that the machine itself had to stop (an emulation fault).
constexpr int kEmulationFaultExit = 3;
// Exit code when a file the runner itself writes (--wav, --trace, --shot) cannot be created or
// written in full. A program that ended with a code other than 0 keeps its own.
constexpr int kHostFileExit = 2;

// Builds the machine the options describe, runs the player on it and returns its exit code.
// `out` receives the program's standard output, `err` the runner's own messages.
int runPelzo(const HostOptions& options, const std::function<void(std::string_view)>& out,
             const std::function<void(std::string_view)>& err);

// The program path as DOS reports it: the running executable's directory, then PELZO.EXE.
std::string dosProgramPath();

}  // namespace pc::host
