/*
 * Turns the host command line into HostOptions. Words starting with "--" are machine options,
 * checked and converted here; every other word goes to the program through translateWord. Each
 * option value passes through a strict parser that rejects stray characters and out-of-range
 * numbers. The first bad option ends the parse with a one-line message. The help and version texts
 * live here too.
 */
#include "platform/host/host_options.h"

#include <charconv>
#include <sys/stat.h>

namespace pc::host {
namespace {

bool hostPathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::optional<uint32_t> parseNumber(const std::string& text, uint32_t min, uint32_t max) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" and "" fail, as does a number too large for 32 bits.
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
  // "08:30:00" gives 8*3600 + 30*60 = 30600 seconds after midnight.
  return *h * 3600 + *m * 60 + *s;
}

}  // namespace

std::optional<ShotRequest> parseShot(const std::string& value) {
  constexpr uint64_t kMaxSeconds = 1'000'000;
  size_t colon = value.find(':');
  // The first colon splits the value, so the file name may contain more colons; the file part must
  // not be empty.
  if (colon == std::string::npos || colon + 1 == value.size()) return std::nullopt;
  std::string seconds = value.substr(0, colon);
  size_t dot = seconds.find('.');
  std::string whole = seconds.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || fraction.size() > 9) return std::nullopt;
  if (dot != std::string::npos && fraction.empty()) return std::nullopt;
  for (char c : whole + fraction)
    if (c < '0' || c > '9') return std::nullopt;
  // Seven digits keep stoull far from overflow; the 1000000-second limit then applies.
  if (whole.size() > 7) return std::nullopt;
  uint64_t s = whole.empty() ? 0 : std::stoull(whole);
  if (s > kMaxSeconds) return std::nullopt;
  uint64_t ns = 0;
  // The fraction is padded to nine digits: "12.5" gives 12 s and 500000000 ns, 12500000000 ns in
  // all.
  for (size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return ShotRequest{s * 1'000'000'000ull + ns, value.substr(colon + 1)};
}

std::string translateWord(const std::string& word, bool (*exists)(const std::string&)) {
  if (!exists) exists = hostPathExists;
  // A slash after the first character marks a path to convert. A word that starts with "/" and has
  // no other slash is converted only if it exists on the host, since it may be one of the player's
  // switches.
  bool slashAfterFirst = word.find('/', 1) != std::string::npos;
  if (!slashAfterFirst && !exists(word)) return word;
  // "mods/a.mod" becomes "mods\a.mod".
  std::string out = word;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

ParseResult parseHostOptions(const std::vector<std::string>& args,
                             bool (*exists)(const std::string&)) {
  HostOptions o;
  auto fail = [](std::string message) { return ParseResult{std::nullopt, std::move(message)}; };
  for (const std::string& arg : args) {
    if (arg.rfind("--", 0) != 0) {
      o.programWords.push_back(translateWord(arg, exists));
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto needValue = [&]() { return hasValue; };
    // Flags that take no value reject "=": "--help=x" is reported as an unknown option.
    if (name == "--help" && !hasValue) {
      o.help = true;
    } else if (name == "--version" && !hasValue) {
      o.version = true;
    } else if (name == "--headless" && !hasValue) {
      o.headless = true;
    } else if (name == "--rtc") {
      auto t = needValue() ? parseTimeOfDay(value) : std::nullopt;
      if (!t) return fail("pelzo: --rtc wants a time of day as HH:MM:SS, not '" + value + "'");
      o.rtc_s = *t;
    } else if (name == "--conv") {
      auto kb = needValue() ? parseNumber(value, 16, 624) : std::nullopt;
      if (!kb) return fail("pelzo: --conv wants kilobytes from 16 to 624, not '" + value + "'");
      o.conventionalKb = *kb;
    } else if (name == "--xms") {
      // Without "=", value is empty and also fails this check.
      if (value != "on" && value != "off")
        return fail("pelzo: --xms wants on or off, not '" + value + "'");
      o.xms = value == "on";
    } else if (name == "--umb") {
      auto kb = needValue() ? parseNumber(value, 0, 160) : std::nullopt;
      if (!kb) return fail("pelzo: --umb wants kilobytes from 0 to 160, not '" + value + "'");
      o.umbKb = *kb;
    } else if (name == "--shot") {
      auto shot = needValue() ? parseShot(value) : std::nullopt;
      if (!shot)
        return fail(
            "pelzo: --shot wants SECONDS:FILE.png, for example --shot=12.5:screen.png, not '" +
            value + "'");
      o.shots.push_back(*shot);
    } else {
      return fail("pelzo: unknown option '" + arg + "' (pelzo --help lists the options)");
    }
  }
  // The error text is empty on success.
  return ParseResult{o, {}};
}

std::string helpText() {
  return "Usage: pelzo [machine options] [MODFile[.MOD]] [/switches]\n"
         "Runs the PELZO player on its virtual PC. Words that begin with \"--\" set up the\n"
         "machine; every other word goes to the player (run it without words for its own usage).\n"
         "\n"
         "Machine options:\n"
         "  --help             show this text and exit\n"
         "  --version          show the version and exit\n"
         "  --headless         no window and no audio device; deterministic, as fast as possible\n"
         "  --rtc=HH:MM:SS     the real-time clock's time at power-on (default: the host's clock)\n"
         "  --conv=KB          free conventional memory for the program, 16..624 (default 560)\n"
         "  --xms=on|off       install the XMS driver (default on)\n"
         "  --umb=KB           upper memory the XMS driver can hand out, 0..160 (default 160)\n"
         "  --shot=SECONDS:FILE.png\n"
         "                     save the picture on the screen at that virtual time (for example\n"
         "                     12.5) as an indexed PNG with the card's 256 colours; repeatable\n";
}

std::string versionText() { return "pelzo 1.32 (PELZO for Linux, on its own virtual PC)\n"; }

}  // namespace pc::host
