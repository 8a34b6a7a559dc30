/*
 * Turns static tables into the user's documentation of keys, signals, options and exit codes, so
 * that each text lives in one table and every format is made from it. The three key tables feed
 * the --help key section and a Markdown version for the README through keyTables, which fixes
 * their order and headings. manPage builds the roff page pelzo(1) from the machine option docs,
 * the player's usage text, the same key tables, the signal table, the capture notes and the exit
 * code table. Every piece of table text passes through roff, and each body through paragraph,
 * before it goes into the page.
 */
#include "host/player/man_page.h"

#include "host/machine/stop_signals.h"
#include "host/player/capture_kinds.h"
#include "host/player/host_options.h"
#include "host/player/run_exit_codes.h"
#include "program/common/version.h"
#include "program/session/options.h"

namespace pc::host {
namespace {

// Text as roff prints it: backslashes and hyphens escaped, line breaks as spaces, and no line
// that roff would take for a request.
std::string roff(const std::string& text) {
  // "\e" prints a backslash in roff and "\-" gives a real minus sign, so option names like --keys
  // keep their hyphens. A newline becomes a space, so a description written on several lines stays
  // one input line of the page.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// Adds the final newline, so each body is exactly one input line.
std::string paragraph(const std::string& text) {
  std::string body = roff(text);
  // "\&" is a zero-width character. Put in front of a body that begins with "." or "'", it keeps
  // roff from reading the line as a request: ".mod files" becomes "\&.mod files". An empty body
  // gets it too, so the line is never blank.
  return (body.empty() || body[0] == '.' || body[0] == '\'' ? "\\&" : "") + body + "\n";
}

// Each key becomes a tagged paragraph: the key names in bold on the tag line, and the effect as
// the indented body.
void keyTable(std::string& page, const std::vector<KeyDoc>& keys) {
  for (const KeyDoc& k : keys) page += ".TP\n.B " + roff(k.keys) + "\n" + paragraph(k.effect);
}

}  // namespace

const std::vector<KeyDoc>& playbackKeyDocs() {
  // The function-local static is built on the first call and lives to the end of the program. So
  // the references handed out here stay valid for KeyTable, which holds one.
  static const std::vector<KeyDoc> keys = {
      {"Esc", "end playback (then a key leaves the end screen)"},
      {"1 2 3 4", "mute or unmute channel 1, 2, 3 or 4"},
      {"Right (held)", "fast forward at eight times the speed, until released"},
      {"Left (held)", "rewind at eight times the speed, until released"},
      {"O", "slow motion, until Left or Right is pressed and released"},
      {"P", "pause; the next key pressed and released goes on"},
      {"Home", "start the song again"},
      {"Shift+F1 .. Shift+F10", "remember the song position on that function key"},
      {"F1 .. F10", "jump to the position remembered on that key"},
      {"keypad + and -", "pitch up or down (held keys repeat)"},
      {"Up, Down", "scroll between the main page and the instrument list"},
      {"Enter", "open or close the analyzer panel"},
      {"T", "show the elapsed or the remaining time"},
  };
  return keys;
}

const std::vector<KeyDoc>& windowKeyDocs() {
  static const std::vector<KeyDoc> keys = {
      {"F11, Alt+Enter", "full screen on or off"},
      {"F12", "save what the window shows as pelzo-YYYYMMDD-HHMMSS.png in the current folder"},
  };
  return keys;
}

const std::vector<KeyDoc>& listKeyDocs() {
  static const std::vector<KeyDoc> keys = {
      {"Ctrl+N", "next song: this one ends at once, without its end screen"},
      {"Ctrl+P", "previous song (the first song starts again)"},
      {"Ctrl+Q", "quit the list"},
  };
  return keys;
}

namespace {
// Holds a reference rather than a copy; it points to one of the static tables above.
struct KeyTable {
  const char* heading;
  const std::vector<KeyDoc>& keys;
};
std::vector<KeyTable> keyTables() {
  // This order sets the order of --help and of the Markdown. manPage lists the same three tables
  // by hand, with its own wording.
  return {{"Keys while a module plays", playbackKeyDocs()},
          {"The window's own keys, which the player never sees", windowKeyDocs()},
          {"The list's keys, in the window and on the terminal, which the player never sees",
           listKeyDocs()}};
}
}  // namespace

std::string keyHelpText() {
  // Keys are indented two spaces and padded to column 24, with at least two spaces before the
  // effect. "  Esc" (5 characters) gets 19 spaces. "  Shift+F1 .. Shift+F10" is 23 characters, not
  // less than 23, so it stands on its own line and the effect starts at column 24 on the next.
  constexpr size_t kColumn = 24;
  std::string text;
  for (const KeyTable& table : keyTables()) {
    text += std::string("\n") + table.heading + ":\n";
    for (const KeyDoc& k : table.keys) {
      std::string head = std::string("  ") + k.keys;
      text += head.size() < kColumn - 1 ? head + std::string(kColumn - head.size(), ' ')
                                        : head + "\n" + std::string(kColumn, ' ');
      text += std::string(k.effect) + "\n";
    }
  }
  return text;
}

std::string keyMarkdown() {
  std::string text;
  for (const KeyTable& table : keyTables()) {
    // One two-column Markdown table per heading, with a blank line after each table.
    text += std::string(table.heading) + ":\n\n| key | does |\n|---|---|\n";
    for (const KeyDoc& k : table.keys)
      text += std::string("| ") + k.keys + " | " + k.effect + " |\n";
    text += "\n";
  }
  return text;
}

namespace {
// The signals, from their table: those that stop a run first named together.
std::string signalSection() {
  std::string stops;
  // The first pass collects only the names of stopping signals, comma-separated, for the section's
  // opening sentence. The second pass lists every signal in table order.
  for (const RunSignal& s : runSignals())
    if (s.way == RunSignal::Way::kStop) stops += (stops.empty() ? "" : ", ") + std::string(s.name);
  std::string section = ".SH SIGNALS\nA signal that stops a run (" + stops +
                        ") ends it cleanly, with the captures finished and the terminal put "
                        "back, and ends a list of songs too; the others do as each says.\n";
  for (const RunSignal& s : runSignals())
    section += ".TP\n.B " + roff(s.name) + "\n" + paragraph(s.meaning);
  return section;
}
}  // namespace

std::string manPage() {
  std::string page =
      ".TH PELZO 1 \"\" \"pelzo " PELZO_VERSION
      "\" \"User Commands\"\n"
      ".SH NAME\n"
      "pelzo \\- play MOD modules on a virtual PC with VGA and Sound Blaster\n"
      ".SH SYNOPSIS\n"
      ".B pelzo\n"
      "[\\fImachine options\\fR] \\fIMODFILE\\fR[.MOD]... [\\fI/switches\\fR]\n"
      ".SH DESCRIPTION\n"
      "PELZO plays four\\-channel MOD modules the way it did on a PC with a VGA card and a "
      "Sound Blaster: a console report, then a full\\-screen animated playback screen in a "
      "window, then an end screen. It runs on a small virtual PC of its own. Words that begin "
      "with \\fB\\-\\-\\fR set up that machine; every other word goes to the player. Several "
      "module names play one after another with the same switches; the end screen of a song "
      "that is not the last moves on by itself, and the quiet between two songs passes at "
      "once.\n"
      ".SH OPTIONS\n";
  for (const MachineOptionDoc& doc : machineOptionDocs()) {
    page += ".TP\n.B " + roff(doc.synopsis) + "\n" + paragraph(doc.text);
    // The key names are matched by the exact synopsis text, so changing that synopsis in
    // machineOptionDocs drops the list from the page.
    if (std::string(doc.synopsis) == "--keys=SCRIPT") page += paragraph(keyNameList());
  }
  // Between .nf and .fi, roff shows the usage text unfilled, line by line. Each line still goes
  // through paragraph, so a line starting with "." is guarded.
  page += ".SH PLAYER SWITCHES\nThe player's own usage text:\n.PP\n.nf\n";
  for (std::string_view line : pelzo::kUsageText) page += paragraph(std::string(line));
  page += ".fi\n.PP\nSwitches may also stand in the settings file, one to a line.\n";
  page += ".SH KEYS\n";
  keyTable(page, playbackKeyDocs());
  page += ".PP\nThe window's own keys, which the player never sees:\n";
  keyTable(page, windowKeyDocs());
  page += ".PP\nThe list's keys, in the window and on the terminal, which the player never sees:\n";
  keyTable(page, listKeyDocs());
  page += ".PP\nClosing the window ends the run (and a list of songs) cleanly.\n" + signalSection();
  page += ".SH CAPTURES\n";
  for (const std::string& note : captureNotes()) page += ".PP\n" + paragraph(note);
  page +=
      ".SH FILES\n"
      ".TP\n.I ~/.config/pelzo/PELZO.INI\n"
      "the user's settings file (under $XDG_CONFIG_HOME when set): one switch or module name "
      "a line, lines ending in CR LF; read instead of PELZO.INI beside the program when it "
      "exists\n"
      ".TP\n.I PELZO.PIC\n"
      "the background picture, beside the executable\n"
      ".SH EXIT STATUS\n";
  // Each exit code is a tagged paragraph, with the number in bold, in table order.
  for (const ExitCodeDoc& doc : exitCodeDocs())
    page += ".TP\n.B " + std::to_string(doc.code) + "\n" + paragraph(doc.meaning);
  page += ".PP\n" + paragraph(kListExitNote) +
          ".SH EXAMPLES\n"
          ".TP\n.B pelzo song.mod /L /S\n"
          "play song.mod in a loop with the analyzer open\n"
          ".TP\n.B pelzo \\-\\-headless \\-\\-wav=song.wav song.mod\n"
          "render the song to a WAV file, as fast as the machine allows\n";
  return page;
}

}  // namespace pc::host
