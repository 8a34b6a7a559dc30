/*
 * Prepares text for one status line on a terminal and redraws that line in place. visibleText
 * turns control bytes, C1 controls and invalid UTF-8 into \xHH and keeps valid UTF-8 and line
 * ends. characterCount and firstColumns count code points, one column each, to cut the result to
 * the width. TerminalLine keeps the width, whether ESC[K can be used, and the last line's length,
 * so show can overwrite and blank out leftovers. The width is re-read only when StopSignals has
 * noted SIGWINCH.
 */
#include "host/machine/terminal_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/machine/stop_signals.h"

namespace pc::host {
namespace {
constexpr unsigned char kDelete = 0x7F;
// Code points U+0080 to U+009F form the C1 control range, which terminals may act on.
constexpr unsigned char kC1First = 0x80, kC1Last = 0x9F;

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0. Overlong forms,
// surrogates and code points past U+10FFFF are no valid UTF-8.
size_t sequenceLength(std::string_view text, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length;
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Example: for C3 A9, lead & 0x1F gives 0x03, and 0x03 << 6 | 0x29 gives 0xE9, which is not
    // below 0x80, so the length is 2. Leads C0 and C1 fall to the else branch, since they could
    // only make overlong forms.
    length = 2, least = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so each of its bytes is escaped alone.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!isContinuation(c)) return 0;
    codePoint = codePoint << 6 | (c & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // Example: E0 80 80 decodes to 0, which is below 0x800, so it is overlong and returns 0.
  return codePoint < least || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}
}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // CR is kept only right before LF, so CRLF passes through while a lone CR, which would move
    // the cursor, is escaped.
    const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (c < 0x80) {
      if ((c < 0x20 || c == kDelete) && !lineEnd)
        appendEscaped(out, c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = sequenceLength(text.substr(i), codePoint);
    if (length == 0) {
      // Only the lead byte is escaped, and the next byte is examined afresh.
      appendEscaped(out, c);
      ++i;
    } else if (codePoint >= kC1First && codePoint <= kC1Last) {
      // Each byte of the encoding is escaped, so U+0085 becomes \xC2\x85.
      for (size_t k = 0; k < length; ++k)
        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Counts lead bytes, which on visibleText's output equals code points, each taken as one column.
size_t characterCount(std::string_view visible) {
  size_t count = 0;
  for (char c : visible)
    if (!isContinuation(static_cast<unsigned char>(c))) ++count;
  return count;
}

std::string firstColumns(std::string_view visible, size_t columns) {
  size_t count = 0, end = 0;
  for (; end < visible.size(); ++end) {
    if (isContinuation(static_cast<unsigned char>(visible[end]))) continue;
    // Stops at the lead byte after the last kept character, so that character's continuation bytes
    // stay. With 1 column, "éa" keeps both bytes of é.
    if (count == columns) break;
    ++count;
  }
  return std::string(visible.substr(0, end));
}

size_t terminalColumns(int fd) {
  winsize size{};
  // Returns 0 when fd is no terminal, and show then does not cut the line.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool terminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  // If TERM is unset, empty or "dumb", the rest of the line is blanked with spaces instead of
  // ESC[K.
  return term && term[0] && std::strcmp(term, "dumb") != 0;
}

TerminalLine::TerminalLine(int fd)
    : fd_(fd), escapes_(terminalTakesEscapes()), columns_(terminalColumns(fd)) {}

void TerminalLine::write(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    // On an error or a zero-byte write, the rest of the bytes is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalLine::show(std::string_view text) {
  if (StopSignals::noted(SIGWINCH)) columns_ = terminalColumns(fd_);
  std::string line = visibleText(text);
  // The last column stays free: a terminal may wrap as soon as it is written.
  if (columns_ > 0) {
    line = firstColumns(line, columns_ - 1);
    // Clamped after a shrink, so the padding never reaches the last column.
    lastLength_ = std::min(lastLength_, columns_ - 1);
  }
  const size_t length = characterCount(line);
  std::string bytes = "\r" + line;
  if (escapes_)
    bytes += "\x1b[K";
  else if (length < lastLength_)
    bytes += std::string(lastLength_ - length, ' ');
  write(bytes);
  lastLength_ = length;
  shown_ = true;
}

void TerminalLine::clear() {
  if (!shown_) return;
  // Without escapes, spaces cover the old line, and a second CR puts the cursor back at column 0.
  write(escapes_ ? "\r\x1b[K" : "\r" + std::string(lastLength_, ' ') + "\r");
  lastLength_ = 0;
  shown_ = false;
}

void TerminalLine::finish() {
  if (!shown_) return;
  // The shown line stays, and later output starts below it.
  write("\n");
  lastLength_ = 0;
  shown_ = false;
}

}  // namespace pc::host
