#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/machine/terminal_text.h"
#include "host/player/captures.h"
#include "host/player/host_options.h"
#include "host/player/run_exit_codes.h"
#include "host/player/runner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = pc::host::parseHostOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%s\n", pc::host::visibleText(parsed.error).c_str());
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
  // Output nobody reads any more (a closed pipe) is dropped, and the run goes on. Names and
  // titles from the user's files are shown as text, whatever bytes they hold.
  auto write = [](std::FILE* f) {
    return [f](std::string_view text) {
      const std::string visible = pc::host::visibleText(text);
      std::fwrite(visible.data(), 1, visible.size(), f);
      std::fflush(f);
      std::clearerr(f);
    };
  };
  // A capture written to standard output (--wav=/dev/stdout) has it to itself: the program's
  // console goes to standard error.
  const bool captureOnStdout = pc::host::Captures::writesTo(*parsed.options, STDOUT_FILENO);
  try {
    return pc::host::runPelzo(*parsed.options, write(captureOnStdout ? stderr : stdout),
                              write(stderr));
  } catch (const std::bad_alloc&) {
    std::fputs(pc::host::kOutOfMemoryMessage, stderr);
    return pelzo::kExitFailure;
  } catch (const std::exception& e) {
    // The runner reports the machine's own faults itself; anything else is a fault of pelzo.
    // Caught so that everything the run set up on the host (the terminal's mode above all) is
    // put back as the stack unwinds.
    std::fprintf(stderr, "pelzo: internal error: %s\n", pc::host::visibleText(e.what()).c_str());
    return pc::host::kExitInternalError;
  }
}
