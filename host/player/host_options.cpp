#include "host/player/host_options.h"

#include <sys/stat.h>

#include <charconv>
#include <set>

#include "host/player/host_files.h"
#include "host/player/man_page.h"
#include "host/player/run_exit_codes.h"
#include "platform/dos.h"
#include "program/common/version.h"
#include "program/session/options.h"
#include "program/sound/sb_card.h"

namespace pc::host {
namespace {

bool hostPathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::optional<uint32_t> parseNumber(const std::string& text, uint32_t min, uint32_t max) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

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
  size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string::npos) return std::nullopt;
  std::string base = text.substr(0, c1), irq = text.substr(c1 + 1, c2 - c1 - 1),
              version = text.substr(c2 + 1);
  if (base.rfind("0x", 0) == 0 || base.rfind("0X", 0) == 0) base = base.substr(2);
  if (!base.empty() && (base.back() == 'h' || base.back() == 'H')) base.pop_back();
  uint32_t b = 0;
  auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), b, 16);
  if (base.empty() || ec != std::errc() || end != base.data() + base.size()) return std::nullopt;
  if (b < 0x210 || b > 0x260 || (b & 0xF) != 0) return std::nullopt;
  auto line = parseNumber(irq, 2, 10);
  if (!line || !pelzo::isCardIrqLine(static_cast<uint16_t>(*line))) return std::nullopt;
  size_t dot = version.find('.');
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
  size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  auto w = parseNumber(text.substr(0, x), VideoSize::kMinWidth, 7680);
  auto h = parseNumber(text.substr(x + 1), VideoSize::kMinHeight, 4320);
  if (!w || !h) return std::nullopt;
  return VideoSize{static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace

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
  if (!exists) exists = hostPathExists;
  if (word.empty()) return false;
  if (exists(word)) return true;
  if (word.front() != '/') return word.find('/') != std::string::npos;
  const std::string upper = pelzo::upperCase(word);
  const bool endsInMod = upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".MOD") == 0;
  return endsInMod || word.find('/', 1) != std::string::npos;
}

std::string translateWord(const std::string& word, bool (*exists)(const std::string&)) {
  if (!isHostPath(word, exists)) return word;
  std::string out = word;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

namespace {
// One machine option: the word, its name, and its value after "=" if it has one.
struct MachineOption {
  std::string word, name, value;
  bool hasValue = false;
};
// What one of the functions below made of an option: not one of its own, or one it set, or a
// one-line error.
struct OptionResult {
  bool known = true;
  std::string error;
};
OptionResult failure(std::string message) {
  return {true, std::move(message)};
}

// The options of the machine and of a run's pace.
OptionResult setUpOption(const MachineOption& opt, HostOptions& o) {
  const std::string& value = opt.value;
  const bool flag = !opt.hasValue;
  if (opt.name == "--help" && flag) {
    o.help = true;
  } else if (opt.name == "--version" && flag) {
    o.version = true;
  } else if (opt.name == "--headless" && flag) {
    o.headless = true;
  } else if (opt.name == "--no-window" && flag) {
    o.noWindow = true;
  } else if (opt.name == "--audio-report" && flag) {
    o.audioReport = true;
  } else if (opt.name == "--rtc") {
    auto t = opt.hasValue ? parseTimeOfDay(value) : std::nullopt;
    if (!t) return failure("pelzo: --rtc wants a time of day as HH:MM:SS, not '" + value + "'");
    o.rtc_s = *t;
  } else if (opt.name == "--limit") {
    auto seconds = opt.hasValue ? parseNumber(value, 1, 86400) : std::nullopt;
    if (!seconds)
      return failure("pelzo: --limit wants whole seconds from 1 to 86400, not '" + value + "'");
    o.limit_s = *seconds;
  } else if (opt.name == "--conv") {
    auto kb = opt.hasValue ? parseNumber(value, 16, 624) : std::nullopt;
    if (!kb) return failure("pelzo: --conv wants kilobytes from 16 to 624, not '" + value + "'");
    o.conventionalKb = *kb;
  } else if (opt.name == "--xms") {
    if (value != "on" && value != "off")
      return failure("pelzo: --xms wants on or off, not '" + value + "'");
    o.xms = value == "on";
  } else if (opt.name == "--umb") {
    auto kb = opt.hasValue ? parseNumber(value, 0, 160) : std::nullopt;
    if (!kb) return failure("pelzo: --umb wants kilobytes from 0 to 160, not '" + value + "'");
    o.umbKb = *kb;
  } else if (opt.name == "--sb") {
    auto card = opt.hasValue ? parseCard(value) : std::nullopt;
    if (!card)
      return failure("pelzo: --sb wants BASE,IRQ,VERSION (e.g. 220,7,3.02) or none, not '" + value +
                     "'");
    o.soundBlaster = *card;
  } else {
    return {false, {}};
  }
  return {};
}

// --keys: a script, or @FILE.
OptionResult keysOption(const MachineOption& opt, HostOptions& o) {
  if (!opt.hasValue) return failure("pelzo: --keys wants a script, for example --keys='2.5:ESC'");
  std::string value = opt.value;
  if (value.rfind('@', 0) == 0) {
    o.keysPath = value.substr(1);
    InputFile file = readInputFile(o.keysPath, HostOptions::kLargestKeyFile);
    if (o.keysPath.empty() || !file.bytes)
      return failure("pelzo: --keys: cannot read the script file '" + o.keysPath + "'" +
                     (file.error.empty() ? "" : ": " + file.error));
    value = std::move(*file.bytes);
  }
  auto script = parseKeyScript(value);
  if (!script.events) return failure(script.error);
  o.keys = std::move(*script.events);
  return {};
}

// The options of what a run reads and writes: captures and key scripts.
OptionResult captureOption(const MachineOption& opt, HostOptions& o) {
  const std::string& value = opt.value;
  if (opt.name == "--wav" || opt.name == "--trace" || opt.name == "--record-keys") {
    if (value.empty()) return failure("pelzo: " + opt.name + " wants a file name");
    (opt.name == "--wav"     ? o.wavPath
     : opt.name == "--trace" ? o.tracePath
                             : o.recordKeysPath) = value;
  } else if (opt.name == "--video") {
    if (value.empty()) return failure("pelzo: --video wants a file name");
    if (!videoKindOf(value))
      return failure("pelzo: --video writes " + std::string(kVideoTypes) + " files, not '" + value +
                     "'");
    o.videoPath = value;
    o.headless = true;
  } else if (opt.name == "--video-size") {
    auto size = opt.hasValue ? parseVideoSize(value) : std::nullopt;
    if (!size)
      return failure("pelzo: --video-size wants WIDTHxHEIGHT of at least 320x240, not '" + value +
                     "'");
    o.videoSize = *size;
  } else if (opt.name == "--keys") {
    return keysOption(opt, o);
  } else if (opt.name == "--shot") {
    auto shot = opt.hasValue ? parseShot(value) : std::nullopt;
    if (!shot)
      return failure(
          "pelzo: --shot wants SECONDS:FILE.png, for example --shot=12.5:screen.png, not '" +
          value + "'");
    o.shots.push_back(*shot);
  } else {
    return {false, {}};
  }
  return {};
}

// The short names of the module paths the program cannot take as they are (`paths`: the
// index of each one's word, and the path). A short name never stands for another file: it is
// none of the other words and names no file DOS would find.
void giveShortNames(HostOptions& o, const std::vector<std::pair<size_t, std::string>>& paths) {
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

MachineOption machineOption(const std::string& word) {
  MachineOption opt{word, word, {}, false};
  if (auto eq = word.find('='); eq != std::string::npos) {
    opt.name = word.substr(0, eq);
    opt.value = word.substr(eq + 1);
    opt.hasValue = true;
  }
  return opt;
}
}  // namespace

ParseResult parseHostOptions(const std::vector<std::string>& args,
                             bool (*exists)(const std::string&)) {
  if (!exists) exists = hostPathExists;
  HostOptions o;
  std::vector<std::pair<size_t, std::string>> needShortNames;  // word index, host path
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "-?") {  // the player's switches begin with "/", so none is lost
      o.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      // A module path the program cannot take as it is goes to it by a short name, given once
      // every word is known. A file whose name begins with ";", which the program takes for a
      // comment, goes as "./;name".
      const bool there = exists(arg);
      if (there && needsShortName(arg)) needShortNames.emplace_back(o.programWords.size(), arg);
      const bool comment = there && arg.front() == ';';
      o.programWords.push_back(translateWord(comment ? "./" + arg : arg, exists));
      continue;
    }
    const MachineOption opt = machineOption(arg);
    OptionResult result = setUpOption(opt, o);
    if (!result.known) result = captureOption(opt, o);
    if (!result.known)
      result.error = "pelzo: unknown option '" + arg + "' (pelzo --help lists the options)";
    if (!result.error.empty()) return ParseResult{std::nullopt, result.error};
  }
  giveShortNames(o, needShortNames);
  return ParseResult{o, {}};
}

const std::vector<MachineOptionDoc>& machineOptionDocs() {
  static const std::vector<MachineOptionDoc> docs = {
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
      {"--wav=FILE",
       "write the sound the card plays to FILE (8-bit WAV, as it plays); a pipe\n"
       "gets a stream, whose header gives no length"},
      {"--trace=FILE", "write every port access, with its virtual time, to FILE"},
      {"--keys=SCRIPT",
       "press keys at virtual times: items SECONDS:KEY separated by spaces;\n"
       "KEY+ presses, KEY- releases, a bare KEY taps (released 50 ms later),\n"
       "e.g. --keys='2.5:RIGHT+ 4:RIGHT- 10:ESC'; SECONDS:SIGINT, SIGTERM,\n"
       "SIGHUP or SIGQUIT stops the run as that signal would; --keys=@FILE reads\n"
       "the script from FILE, a regular file of at most 8 MiB. Keys:"},
      {"--record-keys=FILE",
       "write every key pressed and released during the run, and a stop by a\n"
       "signal, with its virtual time, to FILE as a script that --keys=@FILE\n"
       "plays back: a headless replay gives the same sound and pictures"},
      {"--shot=SECONDS:FILE.png",
       "save the picture on the screen at that virtual time (for example\n"
       "12.5) as an indexed PNG with the card's 256 colours; repeatable; a time\n"
       "when the screen is in text mode (the console report) gets no picture"},
      {"--video=FILE",
       "render the run headless (as fast as it goes) to a video: every frame\n"
       "the monitor shows, from the first in a graphics mode to the run's end,\n"
       "and the card's sound; FILE.mp4 is H.264 and AAC, FILE.mkv is lossless\n"
       "FFV1 and FLAC; --keys=@FILE turns a recorded session into a video"},
      {"--video-size=WxH",
       "the video's size (default 1280x960, at least 320x240): the picture\n"
       "scaled by the largest whole factor that fits, centred on black"},
  };
  return docs;
}

std::string helpText() {
  constexpr size_t kColumn = 21;
  const std::string indent(kColumn, ' ');
  // The key names, wrapped under the --keys entry.
  std::string keys = keyNameList() + " ", wrapped = indent, line;
  for (size_t i = 0, next; (next = keys.find(' ', i)) != std::string::npos; i = next + 1) {
    std::string word = keys.substr(i, next - i);
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > 90) {
      wrapped += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  wrapped += line;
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
    for (char c : std::string(doc.text)) text += c == '\n' ? "\n" + indent : std::string(1, c);
    text += "\n";
    if (std::string(doc.synopsis) == "--keys=SCRIPT") text += wrapped + "\n";
  }
  return text + keyHelpText() + "\nExit codes:\n" + exitCodeText();
}

std::string versionText() {
  return "pelzo " PELZO_VERSION " (PELZO for Linux, on its own virtual PC)\n";
}

}  // namespace pc::host
