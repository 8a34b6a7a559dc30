#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

namespace {
// Standard input, output and error closed when pelzo starts (">&-") are opened on /dev/null, so
// that no file pelzo opens takes their place: a capture on descriptor 1 would get the console's
// text.
void keepStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);  // the lowest free: `fd`
}

// Output nobody reads any more (a closed pipe) is dropped, and the run goes on. Names and
// titles from the user's files are shown as text, whatever bytes they hold.
pc::host::Report writer(std::FILE* f) {
  return [f](std::string_view text) {
    const std::string visible = pc::host::visibleText(text);
    std::fwrite(visible.data(), 1, visible.size(), f);
    std::fflush(f);
    std::clearerr(f);
  };
}

int run(const std::vector<std::string>& args) {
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
  // A capture written to standard output (--wav=/dev/stdout) has it to itself: the program's
  // console goes to standard error.
  const bool captureOnStdout = pc::host::Captures::writesTo(*parsed.options, STDOUT_FILENO);
  return pc::host::runPelzo(*parsed.options, writer(captureOnStdout ? stderr : stdout),
                            writer(stderr));
}
}  // namespace

int main(int argc, char** argv) {
  keepStandardDescriptors();
  try {
    // The options too: a key file may take more memory than there is.
    return run(std::vector<std::string>(argv + 1, argv + argc));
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
