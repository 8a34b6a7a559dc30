#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pc::host {

// Text the host writes where a person reads it (a terminal, a window's title) is shown as text
// and never taken as a command: every control character in it, C0 (bytes 0x00..0x1F and DEL)
// and C1 (U+0080..U+009F in UTF-8, and the raw bytes 0x80..0x9F, which a terminal in an 8-bit
// mode takes for CSI, OSC and the rest), and every other byte that is no part of valid UTF-8,
// is shown as \xHH. The text's own line ends stay: LF, and CR right before LF. The one
// function for everything the host writes: messages, the console, the status and progress
// lines, the window's title.
std::string visibleText(std::string_view text);

// The characters (UTF-8 code points) of a text the function above has made visible.
size_t characterCount(std::string_view visible);

// The first `columns` characters of a visible text.
std::string firstColumns(std::string_view visible, size_t columns);

// The width of the terminal on `fd` in columns; 0 when it is no terminal or does not say.
size_t terminalColumns(int fd);

// Whether the terminal understands escape sequences: not when TERM is unset, empty or "dumb".
bool terminalTakesEscapes();

// One line on a terminal rewritten in place: each show() goes back to the line's start and
// writes the text, made visible and cut to one column less than the terminal's width (so it
// never wraps onto a new line, however narrow the terminal becomes), and clears what is left of
// the previous text, with an escape sequence or, on a dumb terminal, with spaces. The width is
// read again when the terminal has changed its size (SIGWINCH, noted by StopSignals).
class TerminalLine {
 public:
  explicit TerminalLine(int fd);
  // The text, in place of the one shown.
  void show(std::string_view text);
  // The line's text cleared, the cursor at its start (for a line that takes its place).
  void clear();
  // Ends the line with a newline, if one is shown.
  void finish();
  bool shown() const { return shown_; }

 private:
  void write(const std::string& bytes);
  int fd_;
  bool escapes_;
  size_t columns_;
  size_t lastLength_ = 0;  // the characters of the text shown
  bool shown_ = false;
};

}  // namespace pc::host
