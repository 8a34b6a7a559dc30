/*
 * Turns the command line into HostOptions and builds the help and version texts. Words that begin
 * with "--" are machine options: takeOption offers each in turn to the flags, the machine values,
 * the capture kinds, --video-size and --keys, and the first option that fails ends parsing with
 * its one-line error. Every other word goes to the program, with host paths turned into backslash
 * form. Module paths the program cannot take as they are get short names only after every word is
 * known, so that no short name matches another word.
 */
#include "host/player/host_options.h"

#include <sys/stat.h>

#include <charconv>
#include <set>

#include "host/player/capture_kinds.h"
#include "host/player/host_files.h"
#include "host/player/man_page.h"
#include "host/player/run_exit_codes.h"
#include "platform/dos.h"
#include "program/common/version.h"
#include "program/session/options.h"
#include "program/sound/sb_card.h"

namespace pc::host {
namespace {

// stat follows symlinks, so a dangling link counts as missing; a folder or a device counts as
// existing.
bool hostPathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The whole text must be decimal digits: from_chars on an unsigned type takes no sign or space, ""
// fails, and a value past uint32 gives an error rather than wrapping. "007" gives 7.
std::optional<uint32_t> parseNumber(const std::string& text, uint32_t min, uint32_t max) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// Each field must be exactly two digits, so "7:05:30" fails on its size. "07:05:30" gives 7*3600 +
// 5*60 + 30 = 25530 seconds after midnight.
std::optional<uint32_t> parseTimeOfDay(const std::string& text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  auto h = parseNumber(text.substr(0, 2), 0, 23);
  auto m = parseNumber(text.substr(3, 2), 0, 59);
  auto s = parseNumber(text.substr(6, 2), 0, 59);
  if (!h || !m || !s) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

// "BASE,IRQ,VERSION" (base in hex, 210..260; IRQ 2, 3, 5, 7 or 10; version M.mm) or "none".
std::optional<SoundBlasterConfig> parseCard(const std::string& text) {
  SoundBlasterConfig c;
  if (text == "none") {
    c.present = false;
    return c;
  }
  // c2 is looked for only after a first comma, so a text with fewer than two commas gives nothing.
  size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string::npos) return std::nullopt;
  std::string base = text.substr(0, c1), irq = text.substr(c1 + 1, c2 - c1 - 1),
              version = text.substr(c2 + 1);
  // Both a "0x" prefix and an "h" suffix are dropped, so "0x220", "220h" and "220" all read as
  // 0x220.
  if (base.rfind("0x", 0) == 0 || base.rfind("0X", 0) == 0) base = base.substr(2);
  if (!base.empty() && (base.back() == 'h' || base.back() == 'H')) base.pop_back();
  uint32_t b = 0;
  auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), b, 16);
  if (base.empty() || ec != std::errc() || end != base.data() + base.size()) return std::nullopt;
  // Only multiples of 0x10 pass, so the bases are 210, 220 and so on up to 260.
  if (b < 0x210 || b > 0x260 || (b & 0xF) != 0) return std::nullopt;
  auto line = parseNumber(irq, 2, 10);
  if (!line || !pelzo::isCardIrqLine(static_cast<uint16_t>(*line))) return std::nullopt;
  size_t dot = version.find('.');
  // The dot must be followed by exactly two characters: "3.02" gives major 3 and minor 2, while
  // "3.2" and "3.020" fail.
  if (dot == std::string::npos || version.size() - dot != 3) return std::nullopt;
  auto major = parseNumber(version.substr(0, dot), 2, 4);
  auto minor = parseNumber(version.substr(dot + 1), 0, 99);
  if (!major || !minor) return std::nullopt;
  c.base = static_cast<uint16_t>(b);
  c.irq = static_cast<int>(*line);
  c.major = static_cast<uint8_t>(*major);
  c.minor = static_cast<uint8_t>(*minor);
  return c;
}

// "WIDTHxHEIGHT", at least 320x240 and at most 7680x4320.
std::optional<VideoSize> parseVideoSize(const std::string& text) {
  // The width ends at the first lowercase 'x'; "640X480" fails.
  size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto w = parseNumber(text.substr(0, x), VideoSize::kMinWidth, VideoSize::kMaxWidth);
  auto h = parseNumber(text.substr(x + 1), VideoSize::kMinHeight, VideoSize::kMaxHeight);
  if (!w || !h) return std::nullopt;
  return VideoSize{static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace

// "SECONDS[.FRACTION]:REST", in nanoseconds, with the text after the first colon. For "2.5:a.png",
// whole is "2" and fraction "5", padded to nine digits as 500000000, which gives 2500000000 ns and
// "a.png". ".5" passes, while "5.", ":x" and "5:" fail.
std::optional<ShotRequest> parseShot(const std::string& value) {
  constexpr uint64_t kMaxSeconds = 1'000'000;
  size_t colon = value.find(':');
  if (colon == std::string::npos || colon + 1 == value.size()) return std::nullopt;
  std::string seconds = value.substr(0, colon);
  size_t dot = seconds.find('.');
  std::string whole = seconds.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || fraction.size() > 9) return std::nullopt;
  if (dot != std::string::npos && fraction.empty()) return std::nullopt;
  for (char c : whole + fraction)
    if (c < '0' || c > '9') return std::nullopt;
  // At most seven digits keeps stoull from throwing before the 1,000,000-second bound is checked.
  if (whole.size() > 7) return std::nullopt;
  uint64_t s = whole.empty() ? 0 : std::stoull(whole);
  if (s > kMaxSeconds) return std::nullopt;
  uint64_t ns = 0;
  for (size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return ShotRequest{s * 1'000'000'000ull + ns, value.substr(colon + 1)};
}

// A word names a host file when it names something that exists, or holds a "/" after its
// first character. A word that begins with "/" is a path when it ends in ".mod" or goes on into
// a folder, whatever switch it holds ("/music/PROJECTS/x.mod" holds "/PRO"); any other is a
// switch.
bool isHostPath(const std::string& word, bool (*exists)(const std::string&)) {
  // A word that exists is a path. Otherwise "music/x.mod" is a path, while "/S" and "/MOD" are
  // switches, because no "/" follows the first character and neither ends in ".mod".
  if (!exists) exists = hostPathExists;
  if (word.empty()) return false;
  if (exists(word)) return true;
  if (word.front() != '/') return word.find('/') != std::string::npos;
  const std::string upper = pelzo::upperCase(word);
  const bool endsInMod = upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".MOD") == 0;
  return endsInMod || word.find('/', 1) != std::string::npos;
}

// DOS separates folders with "\", so "./;song" becomes ".\;song". Switches are returned unchanged.
std::string translateWord(const std::string& word, bool (*exists)(const std::string&)) {
  if (!isHostPath(word, exists)) return word;
  std::string out = word;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// An explicit --limit wins; otherwise only a headless run has a limit. Widening to uint64 before
// multiplying matters, because 86400 s times 1e9 does not fit in 32 bits.
std::optional<uint64_t> runLimit_ns(const HostOptions& options) {
  std::optional<uint32_t> limit = options.limit_s ? options.limit_s
                                  : options.headless
                                      ? std::optional<uint32_t>(HostOptions::kHeadlessLimit_s)
                                      : std::nullopt;
  if (!limit) return std::nullopt;
  return uint64_t{*limit} * 1'000'000'000ull;
}

namespace {
// A word "--NAME" or "--NAME=VALUE".
struct OptionWord {
  std::string name, value;
  bool hasValue = false;
};
// The split is at the first "=", so a value may itself hold "=". A bare "--help=x" has a value, so
// takeFlag refuses it and it ends up as an unknown option.
OptionWord optionWord(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return {arg, "", false};
  return {arg.substr(0, eq), arg.substr(eq + 1), true};
}

// The options that are a word alone; false when the word is none of them.
bool takeFlag(HostOptions& o, const OptionWord& w) {
  // Pointers to HostOptions members; "return o.*flag = true" both sets the flag and reports that
  // it was taken.
  static const std::pair<const char*, bool HostOptions::*> kFlags[] = {
      {"--help", &HostOptions::help},
      {"--version", &HostOptions::version},
      {"--headless", &HostOptions::headless},
      {"--no-window", &HostOptions::noWindow},
      {"--audio-report", &HostOptions::audioReport},
  };
  if (w.hasValue) return false;
  for (const auto& [name, flag] : kFlags)
    if (w.name == name) return o.*flag = true;
  return false;
}

// The machine's options that take a number or a word: nothing when the word is none of them,
// else "" when it was taken or the one-line error.
std::optional<std::string> takeMachineValue(HostOptions& o, const OptionWord& w) {
  // The three results tell takeOption whether to try the next group (nothing) or stop (""). A
  // repeated option overrides the earlier one. Without "=", the number lambda gives nothing, so
  // the option fails with its own message instead of being passed on.
  const std::string& value = w.value;
  const auto number = [&](uint32_t min, uint32_t max) {
    return w.hasValue ? parseNumber(value, min, max) : std::nullopt;
  };
  const std::string bad = ", not '" + value + "'";
  if (w.name == "--rtc") {
    auto t = w.hasValue ? parseTimeOfDay(value) : std::nullopt;
    if (!t) return "pelzo: --rtc wants a time of day as HH:MM:SS" + bad;
    o.rtc_s = *t;
  } else if (w.name == "--limit") {
    auto seconds = number(1, 86400);
    if (!seconds) return "pelzo: --limit wants whole seconds from 1 to 86400" + bad;
    o.limit_s = *seconds;
  } else if (w.name == "--conv") {
    auto kb = number(16, 624);
    if (!kb) return "pelzo: --conv wants kilobytes from 16 to 624" + bad;
    o.conventionalKb = *kb;
  } else if (w.name == "--xms") {
    if (value != "on" && value != "off") return "pelzo: --xms wants on or off" + bad;
    o.xms = value == "on";
  } else if (w.name == "--umb") {
    auto kb = number(0, 160);
    if (!kb) return "pelzo: --umb wants kilobytes from 0 to 160" + bad;
    o.umbKb = *kb;
  } else if (w.name == "--sb") {
    auto card = w.hasValue ? parseCard(value) : std::nullopt;
    if (!card) return "pelzo: --sb wants BASE,IRQ,VERSION (e.g. 220,7,3.02) or none" + bad;
    o.soundBlaster = *card;
  } else {
    return std::nullopt;
  }
  return "";
}

// --keys=SCRIPT or --keys=@FILE: "" when taken, else the one-line error.
std::string takeKeys(HostOptions& o, const OptionWord& w) {
  // With "@", keysPath is kept even when the file reads fine, so that runInputs lists it as an
  // input. A bare "@" fails as an empty path. Errors from parseKeyScript are returned as they are.
  if (!w.hasValue) return "pelzo: --keys wants a script, for example --keys='2.5:ESC'";
  std::string script = w.value;
  if (script.rfind('@', 0) == 0) {
    o.keysPath = script.substr(1);
    InputFile file = readInputFile(o.keysPath, HostOptions::kLargestKeyFile);
    if (o.keysPath.empty() || !file.bytes)
      return "pelzo: --keys: cannot read the script file '" + o.keysPath + "'" +
             (file.error.empty() ? "" : ": " + file.error);
    script = std::move(*file.bytes);
  }
  auto parsed = parseKeyScript(script);
  if (!parsed.events) return parsed.error;
  o.keys = std::move(*parsed.events);
  o.keysNotes = std::move(parsed.notes);
  return "";
}

// The short names of the module paths the program cannot take as they are (`paths`: the
// index of each one's word, and the path). A short name never stands for another file: it is
// none of the other words and names no file DOS would find.
void giveShortNames(HostOptions& o, const std::vector<std::pair<size_t, std::string>>& paths) {
  // taken starts with the module name the program forms from every word, and each new name is
  // added to it, so two paths that both give "MYSONG" become MYSONG~1.MOD and MYSONG~2.MOD. The
  // resolveOnHost check keeps a short name from shadowing a file DOS would find. hostNames is what
  // moduleHostFile later maps back to the host path.
  if (paths.empty()) return;
  std::set<std::string> taken;
  for (const std::string& word : o.programWords) taken.insert(programModuleName(word));
  for (const auto& [index, path] : paths) {
    const std::string name = shortModuleName(path, [&](const std::string& candidate) {
      return taken.count(candidate) != 0 || Dos::resolveOnHost(candidate).has_value();
    });
    taken.insert(name);
    o.hostNames.emplace(name, path);
    o.programWords[index] = name;
  }
}

// One word that begins with "--": "" when taken, else the one-line error.
std::string takeOption(HostOptions& o, const std::string& arg, bool& videoSized) {
  // The order matters only for the fall-through: a name no group takes reaches the unknown-option
  // message.
  const OptionWord w = optionWord(arg);
  if (takeFlag(o, w)) return "";
  if (auto taken = takeMachineValue(o, w)) return *taken;
  if (const CaptureKind* capture = captureKindOf(w.name)) {
    std::string problem = capture->take(o, w.value);
    return problem.empty() ? "" : "pelzo: " + w.name + " " + problem;
  }
  if (w.name == "--video-size") {
    auto size = w.hasValue ? parseVideoSize(w.value) : std::nullopt;
    if (!size)
      return "pelzo: --video-size wants WIDTHxHEIGHT of at least 320x240, not '" + w.value + "'";
    o.videoSize = *size;
    // Only recorded here, because --video may come later on the line; parseHostOptions checks it
    // after the loop.
    videoSized = true;
    return "";
  }
  if (w.name == "--keys") return takeKeys(o, w);
  return "pelzo: unknown option '" + arg + "' (pelzo --help lists the options)";
}
}  // namespace

ParseResult parseHostOptions(const std::vector<std::string>& args,
                             bool (*exists)(const std::string&)) {
  // A null exists falls back to stat, as isHostPath does; a test can pass its own instead.
  if (!exists) exists = hostPathExists;
  HostOptions o;
  bool videoSized = false;
  auto fail = [](std::string message) { return ParseResult{std::nullopt, std::move(message)}; };
  std::vector<std::pair<size_t, std::string>> needShortNames;  // word index, host path
  for (const std::string& arg : args) {
    // "-h" and "-?" are taken anywhere on the line, even between module names.
    if (arg == "-h" || arg == "-?") {  // the player's switches begin with "/", so none is lost
      o.help = true;
    } else if (arg.rfind("--", 0) != 0) {
      // A module path the program cannot take as it is goes to it by a short name, given once
      // every word is known. A file whose name begins with ";", which the program takes for a
      // comment, goes as "./;name".
      const bool there = exists(arg);
      // The index recorded is the one this word is about to get, so giveShortNames can replace it
      // in place. needsShortName is checked on the raw word, before the slashes are translated.
      if (there && needsShortName(arg)) needShortNames.emplace_back(o.programWords.size(), arg);
      // The "./" prefix makes the word a path, so translateWord gives ".\;name" and the program
      // does not see a leading ";".
      const bool comment = there && arg.front() == ';';
      o.programWords.push_back(translateWord(comment ? "./" + arg : arg, exists));
    } else if (std::string problem = takeOption(o, arg, videoSized); !problem.empty()) {
      return fail(problem);
    }
  }
  if (videoSized && o.videoPath.empty())
    return fail("pelzo: --video-size is the size of a --video, and no --video is named");
  // Short names come last, because taken must hold the module name of every word, including ones
  // that follow a long path.
  giveShortNames(o, needShortNames);
  return ParseResult{o, {}};
}

const std::vector<MachineOptionDoc>& machineOptionDocs() {
  // Built once. The order is the machine options, then each capture kind from its table, then
  // --video-size; helpText prints the entries in this order.
  static const std::vector<MachineOptionDoc> docs = [] {
    std::vector<MachineOptionDoc> machine = {
        {"--help", "show this text and exit (-h and -? do the same)"},
        {"--version", "show the version and exit"},
        {"--headless",
         "no window and no audio device; deterministic, as fast as possible;\n"
         "a wait for a key with no scripted key left gets Enter 1 s later"},
        {"--no-window",
         "play in real time on the sound device but show no window; a wait for\n"
         "a key gets Enter 1 s later"},
        {"--audio-report",
         "at the end of a real-time run, one line on our queue in front of the\n"
         "sound device: its lowest and highest fill, how often the device found\n"
         "it empty (and played silence), the device's buffer, and the machine's\n"
         "time against the host's"},
        {"--limit=SECONDS",
         "tap Escape at that virtual time and every second after, so a song\n"
         "that loops forever still ends (headless default: 3600)"},
        {"--rtc=HH:MM:SS", "the real-time clock's time at power-on (default: the host's clock)"},
        {"--conv=KB", "free conventional memory for the program, 16..624 (default 560)"},
        {"--xms=on|off", "install the XMS driver (default on)"},
        {"--umb=KB", "upper memory the XMS driver can hand out, 0..160 (default 160)"},
        {"--sb=BASE,IRQ,VER",
         "the Sound Blaster: base port in hex 210..260, IRQ 2, 3, 5, 7 or 10,\n"
         "DSP version 2.01 (plain), 3.02 (Pro) or 4.05 (default 220,7,3.02)"},
        {"--sb=none", "no sound card in the machine"},
        {"--keys=SCRIPT",
         "press keys at virtual times: items SECONDS:KEY separated by spaces;\n"
         "KEY+ presses, KEY- releases, a bare KEY taps (released 50 ms later),\n"
         "e.g. --keys='2.5:RIGHT+ 4:RIGHT- 10:ESC'; SECONDS:SIGINT, SIGTERM,\n"
         "SIGHUP or SIGQUIT stops the run as that signal would; a # that begins\n"
         "a word begins a comment, to the end of its line; --keys=@FILE reads\n"
         "the script from FILE, a regular file of at most 8 MiB. Keys:"},
    };
    // The captures, from their table, and the one option that shapes a capture.
    for (const CaptureKind& kind : captureKinds()) machine.push_back({kind.synopsis, kind.help});
    machine.push_back({"--video-size=WxH",
                       "the video's size (default 1280x960 for .mp4, the picture's own\n"
                       "320x240 for .mkv; at least 320x240): the picture scaled by the\n"
                       "largest whole factor that fits, centred on black"});
    return machine;
  }();
  return docs;
}

namespace {
// `text` broken at its spaces into lines of at most `width` characters, each after `indent`.
std::string wrapWords(const std::string& text, const std::string& indent, size_t width) {
  // The added space lets the last word be found like the others. A word longer than the width is
  // not split; it gets a line of its own.
  std::string words = text + " ", wrapped = indent, line;
  for (size_t i = 0, next; (next = words.find(' ', i)) != std::string::npos; i = next + 1) {
    std::string word = words.substr(i, next - i);
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      wrapped += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return wrapped + line;
}
constexpr size_t kHelpWidth = 90;
}  // namespace

std::string helpText() {
  // Synopses are padded out to column 21. For example, "  --help" (8 characters) gets 13 spaces. A
  // head of 20 or more characters instead ends its line, and its text starts on the next line at
  // the indent.
  constexpr size_t kColumn = 21;
  const std::string indent(kColumn, ' ');
  // The key names, wrapped under the --keys entry.
  const std::string wrapped = wrapWords(keyNameList(), indent, kHelpWidth);
  std::string text =
      "Usage: pelzo [machine options] [MODFile[.MOD]...] [/switches]\n"
      "Runs the PELZO player on its virtual PC. Words that begin with \"--\" set up the\n"
      "machine; every other word goes to the player (run it without words for its own usage).\n"
      "Several module names play one after another with the same switches.\n"
      "\n"
      "Machine options:\n";
  for (const MachineOptionDoc& doc : machineOptionDocs()) {
    std::string head = "  " + std::string(doc.synopsis);
    text += head.size() < kColumn - 1 ? head + std::string(kColumn - head.size(), ' ')
                                      : head + "\n" + indent;
    // Each newline in a doc text continues at the indent, which keeps multi-line entries aligned
    // under the column.
    for (char c : std::string(doc.text)) text += c == '\n' ? "\n" + indent : std::string(1, c);
    text += "\n";
    // The --keys entry's text ends in "Keys:", so the wrapped key names go right under it; this
    // depends on the synopsis string matching exactly.
    if (std::string(doc.synopsis) == "--keys=SCRIPT") text += wrapped + "\n";
  }
  text += keyHelpText() + "\nCaptures:";
  for (const std::string& note : captureNotes())
    text += "\n" + wrapWords(note, "  ", kHelpWidth) + "\n";
  return text + "\nExit codes:\n" + exitCodeText();
}

std::string versionText() {
  // PELZO_VERSION is joined to the literals at compile time, so it must expand to a string
  // literal.
  return "pelzo " PELZO_VERSION " (PELZO for Linux, on its own virtual PC)\n";
}

}  // namespace pc::host
