/*
 * Keeps one table of exit codes and their meanings, from which the --help text and the README's
 * Markdown table are both built, each ending with kListExitNote. The two signal rows take their
 * codes from StopSignals::exitCode, so the table follows however that maps SIGINT and SIGTERM.
 */
#include "host/player/exit_codes.h"

#include <csignal>

#include "host/machine/stop_signals.h"

namespace pc::host {
const std::vector<ExitCodeDoc>& exitCodeDocs() {
  // Rows print in this order, not sorted by code.
  static const std::vector<ExitCodeDoc> docs = {
      {pelzo::kExitNormal,
       "the song ended or Escape stopped it; the player's usage text (no words)"},
      {pelzo::kExitFailure,
       "the player reported a failure: no module named, no IRQ found, module file not found, "
       "not enough memory for the module, no sound card, picture file missing"},
      {kExitHostFailure,
       "a bad machine option, or a --wav, --trace, --shot or --record-keys file not written in "
       "full"},
      {kExitEmulationFault, "the machine stopped on an emulation fault"},
      {kExitInternalError, "pelzo itself failed (an internal error)"},
      {pelzo::kExitShortPicture, "the picture file is shorter than its four planes"},
      {StopSignals::exitCode(SIGINT), "Ctrl+C ended the run"},
      {StopSignals::exitCode(SIGTERM), "SIGTERM ended the run"},
  };
  return docs;
}

std::string exitCodeText() {
  std::string text;
  for (const ExitCodeDoc& doc : exitCodeDocs()) {
    std::string code = std::to_string(doc.code);
    // Each code is padded to five columns: a one-digit code gets four spaces, a three-digit one
    // two.
    text += "  " + code + std::string(5 - code.size(), ' ') + doc.meaning + "\n";
  }
  return text + "  " + kListExitNote + "\n";
}

std::string exitCodeMarkdown() {
  std::string table = "| code | when |\n|---|---|\n";
  for (const ExitCodeDoc& doc : exitCodeDocs())
    table += "| " + std::to_string(doc.code) + " | " + doc.meaning + " |\n";
  return table + "\n" + kListExitNote + "\n";
}

}  // namespace pc::host
