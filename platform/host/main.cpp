#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/host/host_options.h"
#include "platform/host/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = pc::host::parseHostOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options->help) {
    std::fputs(pc::host::helpText().c_str(), stdout);
    return 0;
  }
  if (parsed.options->version) {
    std::fputs(pc::host::versionText().c_str(), stdout);
    return 0;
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
    // Caught so that everything the run set up on the host (the terminal's mode above all)
    // is put back as the stack unwinds.
    std::fprintf(stderr, "pelzo: stopped: %s\n", e.what());
    return pc::host::kEmulationFaultExit;
  }
}
