#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/player/exit_codes.h"
#include "host/player/host_options.h"
#include "host/player/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = pc::host::parseHostOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return pc::host::kExitHostFailure;
  }
  if (parsed.options->help) {
    std::fputs(pc::host::helpText().c_str(), stdout);
    return pelzo::kExitNormal;
  }
  if (parsed.options->version) {
    std::fputs(pc::host::versionText().c_str(), stdout);
    return pelzo::kExitNormal;
  }
  auto write = [](std::FILE* f) {
    return [f](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fflush(f);
    };
  };
  try {
    return pc::host::runPelzo(*parsed.options, write(stdout), write(stderr));
  } catch (const std::exception& e) {
    // The runner reports the machine's own faults itself; anything else is a fault of pelzo.
    // Caught so that everything the run set up on the host (the terminal's mode above all) is
    // put back as the stack unwinds.
    std::fprintf(stderr, "pelzo: internal error: %s\n", e.what());
    return pc::host::kExitInternalError;
  }
}
