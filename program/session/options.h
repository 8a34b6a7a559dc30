#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "program/common/player_options.h"

namespace pelzo {

class SbDsp;

// Every string the option stage handles is at most this long; longer text is cut.
inline constexpr size_t kMaxStringLength = 255;

// The usage text, one entry per line, printed when the command line holds no word.
extern const std::array<std::string_view, 10> kUsageText;

// "a".."z" become "A".."Z"; every other byte stays as it is.
std::string upperCase(std::string_view text);

// The option string the program makes of a command-line word: its first 255 characters, upper
// case.
std::string optionString(std::string_view word);

// Whether an option string names the module file: it is no comment (";" first) and holds no "/".
bool namesModule(std::string_view option);

// Whether an option string is one of the switches the option stage acts on (/H:, /B:, /I:,
// /PRO, /SB4, /SB, /FLT, /S, /L, found as the option stage finds them).
bool isSwitch(std::string_view option);

// The file the program opens for the module an option string named: the name with ".MOD" added
// when it holds no ".MOD" anywhere, at most 255 characters.
std::string moduleFileName(std::string_view name);

// A number field of a switch: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing else. No value when the field is not a number.
std::optional<int32_t> parseNumberField(std::string_view field);

// Applies one upper-cased option string. `redetectCard` runs after /PRO and /SB have set their
// flag, so the card's stereo and Pro decisions are made again.
void parseOptionString(std::string_view option, PlayerOptions& options,
                       const std::function<void()>& redetectCard);

// The settings file's name: the program's path with its last three characters made "INI".
std::string settingsFileName(std::string_view programPath);

// Splits the settings file's bytes into lines as they arrive in pieces: a line ends at CR (a LF
// right after it goes with it), a lone LF is an ordinary character, Ctrl-Z ends the text, and
// only the first 255 characters of a line are kept.
class SettingsLineReader {
 public:
  using LineSink = std::function<void(const std::string&)>;
  // Returns false once Ctrl-Z has ended the text; later bytes are ignored.
  bool feed(std::string_view bytes, const LineSink& onLine);
  // The end of the file: hands over the last line if it had no CR.
  void finish(const LineSink& onLine);

 private:
  void endLine(const LineSink& onLine);
  std::string line_;
  bool afterCr_ = false;
  bool ended_ = false;
};

// The option stage: probes the card and its IRQ, reads the settings file and the command line
// into `options`, and ends the program when the module name or the IRQ is missing.
void readOptions(pc::Machine& machine, PlayerOptions& options, SbDsp& dsp);

}  // namespace pelzo
