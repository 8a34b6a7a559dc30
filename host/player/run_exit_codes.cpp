/*
 * Holds the table of exit codes with their meanings, built once, and renders it as aligned plain
 * text and as a Markdown table, each followed by the list note. The host-failure entry is worded
 * from the capture kinds through captureOptions, so its text follows that table. Codes for
 * stopping signals are added after the fixed entries, from the signal table.
 */
#include "host/player/run_exit_codes.h"

#include "host/machine/stop_signals.h"
#include "host/player/capture_kinds.h"

namespace pc::host {
const std::vector<ExitCodeDoc>& exitCodeDocs() {
  // An immediately invoked lambda fills the static on the first call only; C++ makes that first
  // initialization run once, even with several threads.
  static const std::vector<ExitCodeDoc> docs = [] {
    std::vector<ExitCodeDoc> codes = {
        {pelzo::kExitNormal,
         "the song ended or Escape stopped it; the player's usage text (no words)"},
        {pelzo::kExitFailure,
         "the player reported a failure: no module named, no IRQ found, module file not found, "
         "not enough memory for the module, no sound card, picture file missing; or not enough "
         "memory for pelzo itself"},
        {kExitHostFailure,
         "a bad machine option or key file; a capture that names a file the run reads or "
         "another capture, or a " +
             captureOptions([](const CaptureKind& k) { return !k.streams; }) +
             " that names no regular file; a " +
             captureOptions([](const CaptureKind&) { return true; }) + " file not written in full"},
        {kExitEmulationFault, "the machine stopped on an emulation fault"},
        {kExitInternalError, "pelzo itself failed (an internal error)"},
        {kExitDisplayLost,
         "the connection to the X display was lost (the X server went away) and ended the run"},
        {pelzo::kExitShortPicture, "the picture file is shorter than its four planes"},
    };
    // The signals that stop a run, in the order of their codes.
    for (const RunSignal& s : runSignals())
      if (s.way == RunSignal::Way::kStop)
        codes.push_back({StopSignals::exitCode(s.signal), s.meaning});
    return codes;
  }();
  return docs;
}

std::string exitCodeText() {
  std::string text;
  for (const ExitCodeDoc& doc : exitCodeDocs()) {
    std::string code = std::to_string(doc.code);
    // Codes are padded to five columns: a two-digit code gets three spaces before its meaning.
    text += "  " + code + std::string(5 - code.size(), ' ') + doc.meaning + "\n";
  }
  // The list note closes the table, indented like the codes.
  return text + "  " + kListExitNote + "\n";
}

std::string exitCodeMarkdown() {
  std::string table = "| code | when |\n|---|---|\n";
  for (const ExitCodeDoc& doc : exitCodeDocs())
    table += "| " + std::to_string(doc.code) + " | " + doc.meaning + " |\n";
  return table + "\n" + kListExitNote + "\n";
}

}  // namespace pc::host
