/*
 * Builds the player's options from three sources in order: defaults and card probes, then each
 * line of the settings file, then each command-line word, so a later source overrides an earlier
 * one. Every string passes through parseOptionString, which treats it as a comment, a module name
 * or a switch found by substring in a fixed order. The settings file is read in 512-byte chunks,
 * and SettingsLineReader keeps its partial line and CR state between chunks so that lines may
 * straddle reads.
 */
#include "program/session/options.h"

#include <vector>

#include "program/common/program_exit_codes.h"
#include "program/module/xms_client.h"
#include "program/sound/card.h"
#include "program/sound/sb_card.h"

namespace pelzo {
namespace {
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kCtrlZ = 0x1A;
constexpr uint16_t kReadChunk = 512;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The number field of a switch is taken by position: the characters after the first three,
// whatever the string holds before the switch itself.
std::optional<int32_t> fieldNumber(std::string_view option, size_t length) {
  // A string of three characters or fewer has no field; "/H:" gives no value, so the caller's
  // fallback applies.
  if (option.size() <= 3) return std::nullopt;
  return parseNumberField(option.substr(3, length));
}

uint16_t numberInRange(std::string_view option, size_t length, int32_t low, int32_t high,
                       uint16_t fallback) {
  std::optional<int32_t> n = fieldNumber(option, length);
  // A missing, malformed or out-of-range number falls back: "/H:5000" is below 6000 and gives
  // 16000.
  if (!n || *n < low || *n > high) return fallback;
  return static_cast<uint16_t>(*n);
}

std::string cut(std::string_view text) {
  return std::string(text.substr(0, kMaxStringLength));
}

bool isComment(std::string_view option) {
  return !option.empty() && option.front() == ';';
}

// Reads the settings file line by line; a file that cannot be opened or read changes nothing.
void readSettingsFile(pc::Dos& dos, PlayerOptions& options, SbDsp& dsp) {
  std::optional<uint16_t> handle =
      dos.open(settingsFileName(dos.programPath()), pc::Dos::OpenMode::kRead);
  if (!handle) return;
  auto onLine = [&](const std::string& line) {
    // An empty line is skipped: read as a name it would clear the module name of an earlier
    // line, and what a line does must not depend on the lines before it.
    if (line.empty()) return;
    // Lines are upper-cased here, as command-line words are in optionString, so lower-case
    // switches in the file work too.
    parseOptionString(upperCase(line), options, [&] { dsp.detectCard(); });
  };
  SettingsLineReader reader;
  std::vector<uint8_t> chunk(kReadChunk);
  bool endOfFile = false;
  while (!endOfFile) {
    // An empty result is a read error; a count of zero is the end of the file.
    std::optional<uint16_t> n = dos.read(*handle, chunk.data(), kReadChunk);
    if (!n) break;  // a read error ends reading; a line cut off by it is not used
    if (*n == 0) {
      reader.finish(onLine);
      break;
    }
    std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), *n);
    // Once Ctrl-Z ends the text, feed has already handed over the last line, so the loop stops
    // without calling finish.
    endOfFile = !reader.feed(bytes, onLine);
  }
  dos.close(*handle);
}
}  // namespace

const std::array<std::string_view, 10> kUsageText = {
    "Usage: PELZO MODFile[.MOD] [/H:xxxx] [/I:x] [/B:xxxxx] [/PRO] [/SB] [...]",
    "       /H:xxxx defines the output frequency.",
    "       /I:x specifies the IRQ of the SOUNDBLASTER.",
    "       /B:xxxxx defines the size of the DMA-Buffer (1000-31000).",
    "       /PRO enforces the SOUNDBLASTER Pro.",
    "       /SB enforces the normal SOUNDBLASTER.",
    "       /FLT enables the output filter of the SOUNDBLASTER PRO.",
    "       /S start program with (un)Realtime Spectrum Analyzer.",
    "       /L loops the module.",
    "       /SB4 tries to fix some problems with the SOUNDBLASTER PRO 4.0",
};

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string optionString(std::string_view word) {
  return upperCase(cut(word));
}

bool namesModule(std::string_view option) {
  return !isComment(option) && !contains(option, "/");
}

std::string moduleFileName(std::string_view name) {
  // ".MOD" is appended before cutting, so a long name may lose its extension: 253 characters plus
  // ".MOD" is cut back to 255.
  return cut(contains(name, ".MOD") ? std::string(name) : std::string(name) + ".MOD");
}

std::optional<int32_t> parseNumberField(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before "$": "-$1F" gives -31; "$-1F" is rejected.
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int base = 10;
  if (i < field.size() && field[i] == '$') {
    base = 16;
    ++i;
  }
  // Nothing left after the blanks, sign and "$" is no number: "", "-" and "$" give no value.
  if (i == field.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < field.size(); ++i) {
    char c = field[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checking after every digit keeps the 64-bit sum from growing without bound on a long field.
    if (value > 0x7FFFFFFF) return std::nullopt;  // no field is long enough for this
  }
  // Negative values are returned; only the callers' range checks reject them.
  return static_cast<int32_t>(negative ? -value : value);
}

namespace {
// The switches, in the order the option stage tries them: the first that matches applies.
enum class Switch { kNone, kFrequency, kBuffer, kIrq, kPro, kSb4, kSb, kFilter, kAnalyzer, kLoop };

Switch switchOf(std::string_view option) {
  // The tests match anywhere in the string, and the first hit wins: "/SB4" must be compared before
  // the "/SB" substring test, and "/S" and "/L" need exact equality because "/SB" and "/FLT"
  // contain "/S" and "/L".
  if (contains(option, "/H:")) return Switch::kFrequency;
  if (contains(option, "/B:")) return Switch::kBuffer;
  if (contains(option, "/I:")) return Switch::kIrq;
  if (contains(option, "/PRO")) return Switch::kPro;
  if (option == "/SB4") return Switch::kSb4;
  if (contains(option, "/SB")) return Switch::kSb;
  if (contains(option, "/FLT")) return Switch::kFilter;
  if (option == "/S") return Switch::kAnalyzer;
  if (option == "/L") return Switch::kLoop;
  return Switch::kNone;
}
}  // namespace

bool isSwitch(std::string_view option) {
  return !isComment(option) && !namesModule(option) && switchOf(option) != Switch::kNone;
}

void parseOptionString(std::string_view option, PlayerOptions& options,
                       const std::function<void()>& redetectCard) {
  if (isComment(option)) return;
  if (namesModule(option)) {
    // A later name replaces an earlier one, so a module named on the command line overrides one
    // named in the settings file.
    options.moduleFileName = cut(option);
    return;
  }
  switch (switchOf(option)) {
    case Switch::kFrequency:
      // Five characters: "/H:$AFC8" is 45000, above 44000, and gives 16000.
      options.outputFrequency = numberInRange(option, 5, 6000, 44000, 16000);
      break;
    case Switch::kBuffer:
      // Six characters leave room for "$" and five hex digits.
      options.dmaBufferSize = numberInRange(option, 6, 1000, 31000, 31000);
      break;
    case Switch::kIrq: {
      // Two characters: "/I:10" or "/I:$A"; any line isCardIrqLine does not accept gives 7.
      std::optional<int32_t> n = fieldNumber(option, 2);
      bool valid = n && isCardIrqLine(*n);
      options.irq = valid ? static_cast<uint16_t>(*n) : 7;
      break;
    }
    case Switch::kPro:
      options.forcePro = true;
      // The flag is set first so that the new detection sees it.
      redetectCard();
      break;
    case Switch::kSb4:
      options.pro40Fix = true;
      break;
    case Switch::kSb:
      options.forcePlainSb = true;
      redetectCard();
      break;
    case Switch::kFilter:
      options.outputFilter = true;
      break;
    case Switch::kAnalyzer:
      options.startWithAnalyzer = true;
      break;
    case Switch::kLoop:
      options.loopModule = true;
      break;
    case Switch::kNone:
      break;  // an unknown switch is ignored
  }
}

std::string settingsFileName(std::string_view programPath) {
  // "C:\PELZO.EXE" becomes "C:\PELZO.INI"; a path of fewer than three characters gives just "INI".
  if (programPath.size() < 3) return "INI";
  return std::string(programPath.substr(0, programPath.size() - 3)) + "INI";
}

bool SettingsLineReader::feed(std::string_view bytes, const LineSink& onLine) {
  for (char c : bytes) {
    if (ended_) break;
    // afterCr_ survives between calls, so a LF that opens the next chunk is still dropped.
    if (afterCr_) {
      afterCr_ = false;
      if (c == kLf) continue;
    }
    if (c == kCtrlZ) {
      ended_ = true;
      // A line in progress when Ctrl-Z arrives is handed over.
      finish(onLine);
    } else if (c == kCr) {
      endLine(onLine);
      afterCr_ = true;
    } else if (line_.size() < kMaxStringLength) {
      line_ += c;
    }
  }
  return !ended_;
}

void SettingsLineReader::finish(const LineSink& onLine) {
  // At the end of the text only a line that has begun counts: "A" CR LF ends with one line.
  if (!line_.empty()) endLine(onLine);
}

void SettingsLineReader::endLine(const LineSink& onLine) {
  std::string line;
  // The swap empties line_ before the sink runs.
  line.swap(line_);
  onLine(line);
}

void readOptions(pc::Machine& machine, PlayerOptions& options, SbDsp& dsp) {
  pc::Dos& dos = machine.dos;
  dsp.detectCard();
  dsp.probeIrq();
  options.irq = dsp.probeIrq();
  options.moduleFileName.clear();
  options.outputFrequency = 16000;
  options.outputFilter = false;
  // The buffer default depends on whether an XMS driver answers; /B: may override it later.
  options.dmaBufferSize = xmsInstallationCheck(machine.cpu) ? 31000 : 30000;

  readSettingsFile(dos, options, dsp);

  for (const std::string& word : dos.commandWords())
    parseOptionString(optionString(word), options, [&] { dsp.detectCard(); });

  // This check runs only after every source is read, so a name may come from either the settings
  // file or the command line.
  if (options.moduleFileName.empty()) {
    dos.writeStdout("An error occured : You didn't specify a MODFile!\r\n");
    dos.terminate(kExitFailure);
  }
  if (options.irq == 0) {
    dos.writeStdout("An error occured : ... can't find the right IRQ!\r\n");
    dos.terminate(kExitFailure);
  }
  // The ".MOD" extension is added only here, once the final name is known.
  options.moduleFileName = moduleFileName(options.moduleFileName);
}

}  // namespace pelzo
