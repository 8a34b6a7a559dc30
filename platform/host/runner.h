#pragma once
#include <functional>
#include <string_view>

#include "platform/host/host_options.h"

namespace pc {
class Machine;
}

namespace pc::host {

// Exit code of a run that the machine itself had to stop (an emulation fault).
constexpr int kEmulationFaultExit = 3;
// Exit code when a file the runner itself writes (--wav, --trace, --shot) cannot be created or
// written in full. A program that ended with a code other than 0 keeps its own.
constexpr int kHostFileExit = 2;

// Builds the machine the options describe, runs the player on it and returns its exit code.
// `out` receives the program's standard output, `err` the runner's own messages. Several module
// names play one after another, each on a fresh machine; the exit code is then the last one
// that was not 0. `setUp` (for tests) sees each machine before the program starts on it.
int runPelzo(const HostOptions& options, const std::function<void(std::string_view)>& out,
             const std::function<void(std::string_view)>& err,
             const std::function<void(Machine&)>& setUp = nullptr);

// The program path as DOS reports it: the running executable's directory, then PELZO.EXE.
std::string dosProgramPath();

}  // namespace pc::host
