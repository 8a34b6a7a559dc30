#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/player/host_options.h"
#include "platform/machine.h"

namespace pc::host {

using Report = std::function<void(std::string_view)>;

// Builds the machine the options describe, runs the player on it and returns its exit code.
// `out` receives the program's standard output, `err` the runner's own messages. Several module
// names play one after another, each on a fresh machine; the exit code is then the last one
// that was not 0. `setUp` (for tests) sees each machine before the program starts on it.
int runPelzo(const HostOptions& options, const Report& out, const Report& err,
             const std::function<void(Machine&)>& setUp = nullptr);

// The machine one song runs on: what the options give it, and the program's words.
MachineConfig machineConfig(const HostOptions& options, const std::vector<std::string>& words);

// The program path as DOS reports it: the running executable's directory, then PELZO.EXE.
std::string dosProgramPath();

}  // namespace pc::host
