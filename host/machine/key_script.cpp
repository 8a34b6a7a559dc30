#include "host/machine/key_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "host/machine/stop_signals.h"
#include "platform/machine.h"

namespace pc::host {
namespace {

struct NamedKey {
  const char* name;
  ScanKey key;
};

// Set 1 make codes; the extended keys come after an E0h prefix.
constexpr NamedKey kKeys[] = {
    {"ESC", {0x01, false}},     {"1", {0x02, false}},      {"2", {0x03, false}},
    {"3", {0x04, false}},       {"4", {0x05, false}},      {"5", {0x06, false}},
    {"6", {0x07, false}},       {"7", {0x08, false}},      {"8", {0x09, false}},
    {"9", {0x0A, false}},       {"0", {0x0B, false}},      {"Q", {0x10, false}},
    {"W", {0x11, false}},       {"E", {0x12, false}},      {"R", {0x13, false}},
    {"T", {0x14, false}},       {"Y", {0x15, false}},      {"U", {0x16, false}},
    {"I", {0x17, false}},       {"O", {0x18, false}},      {"P", {0x19, false}},
    {"ENTER", {0x1C, false}},   {"A", {0x1E, false}},      {"S", {0x1F, false}},
    {"D", {0x20, false}},       {"F", {0x21, false}},      {"G", {0x22, false}},
    {"H", {0x23, false}},       {"J", {0x24, false}},      {"K", {0x25, false}},
    {"L", {0x26, false}},       {"LSHIFT", {0x2A, false}}, {"Z", {0x2C, false}},
    {"X", {0x2D, false}},       {"C", {0x2E, false}},      {"V", {0x2F, false}},
    {"B", {0x30, false}},       {"N", {0x31, false}},      {"M", {0x32, false}},
    {"RSHIFT", {0x36, false}},  {"SPACE", {0x39, false}},  {"F1", {0x3B, false}},
    {"F2", {0x3C, false}},      {"F3", {0x3D, false}},     {"F4", {0x3E, false}},
    {"F5", {0x3F, false}},      {"F6", {0x40, false}},     {"F7", {0x41, false}},
    {"F8", {0x42, false}},      {"F9", {0x43, false}},     {"F10", {0x44, false}},
    {"KPMINUS", {0x4A, false}}, {"KPPLUS", {0x4E, false}}, {"HOME", {0x47, true}},
    {"UP", {0x48, true}},       {"LEFT", {0x4B, true}},    {"RIGHT", {0x4D, true}},
    {"DOWN", {0x50, true}},
};

constexpr ScanKey kEscape{0x01, false};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The signals that stop a run, as a script names them (stop_signals.h).
std::optional<int> signalByName(const std::string& name) {
  const std::string u = upper(name);
  for (const RunSignal& s : runSignals())
    if (s.way == RunSignal::Way::kStop && u == s.name) return s.signal;
  return std::nullopt;
}

std::string signalName(int signal) {
  const RunSignal* s = runSignal(signal);
  return s ? s->name : "SIGTERM";
}

struct NamedCommand {
  const char* name;
  HostCommand command;
};
constexpr NamedCommand kCommands[] = {{"CTRL+N", HostCommand::kNext},
                                      {"CTRL+P", HostCommand::kPrevious},
                                      {"CTRL+Q", HostCommand::kQuit}};

std::string commandName(HostCommand command) {
  for (const NamedCommand& c : kCommands)
    if (c.command == command) return c.name;
  return "CTRL+Q";
}

std::optional<HostCommand> commandByName(const std::string& name) {
  const std::string u = upper(name);
  for (const NamedCommand& c : kCommands)
    if (u == c.name) return c.command;
  return std::nullopt;
}

std::optional<uint64_t> parseSeconds(std::string_view text) {
  // Plain decimal seconds: digits, optionally a point and more digits.
  // At most 1000000 whole seconds and nine decimals, as --shot takes them.
  if (text.empty() || text.size() > 17) return std::nullopt;
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot),
                         frac = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && frac.empty()) || frac.size() > 9)
    return std::nullopt;
  uint64_t s = 0, ns = 0;
  for (char c : whole) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    s = s * 10 + static_cast<uint64_t>(c - '0');
  }
  for (size_t i = 0; i < 9; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    ns = ns * 10 + static_cast<uint64_t>(c - '0');
  }
  if (s > 1'000'000) return std::nullopt;
  return s * 1'000'000'000ull + ns;
}

}  // namespace

std::optional<ScanKey> keyByName(const std::string& name) {
  std::string u = upper(name);
  for (const NamedKey& k : kKeys)
    if (u == k.name) return k.key;
  // SCxx or SCE0xx: a make code in hex, below 80h.
  bool extended = u.rfind("SCE0", 0) == 0 && u.size() == 6;
  if ((u.rfind("SC", 0) == 0 && u.size() == 4) || extended) {
    std::string hex = u.substr(u.size() - 2);
    unsigned code = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + 2, code, 16);
    if (ec == std::errc() && end == hex.data() + 2 && code > 0 && code < 0x80)
      return ScanKey{static_cast<uint8_t>(code), extended};
  }
  return std::nullopt;
}

std::string keyName(ScanKey key) {
  for (const NamedKey& k : kKeys)
    if (k.key == key) return k.name;
  char buf[8];
  std::snprintf(buf, sizeof buf, key.extended ? "SCE0%02X" : "SC%02X", key.code);
  return buf;
}

std::string formatKeyEvent(const KeyEvent& event) {
  const std::string time = formatScriptTime(event.time_ns);
  if (event.stopSignal != 0) return time + ":" + signalName(event.stopSignal);
  if (event.command != HostCommand::kNone) return time + ":" + commandName(event.command);
  return time + ":" + keyName(event.key) + (event.press ? "+" : "-");
}

bool KeyRecorder::open(const std::string& path, const std::string& head) {
  if (!file_.open(path)) return false;
  file_.write(head.data(), head.size());
  return true;
}

void KeyRecorder::record(const KeyEvent& event) {
  if (!file_.isOpen()) return;
  const std::string line = formatKeyEvent(event) + "\n";
  file_.write(line.data(), line.size());
}

void KeyRecorder::end(uint64_t time_ns) {
  if (!file_.isOpen()) return;
  const std::string line = std::string("# ") + kEndNote + ": " + formatScriptTime(time_ns) + "\n";
  file_.write(line.data(), line.size());
}

std::string keyNameList() {
  std::string out;
  for (const NamedKey& k : kKeys) {
    if (!out.empty()) out += ' ';
    out += k.name;
  }
  for (const NamedCommand& c : kCommands) out += std::string(" ") + c.name;
  return out;
}

namespace {
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// "NAME: VALUE" after a line's "#": a name of letters, digits, blanks and dashes.
std::optional<ScriptNote> noteOf(std::string_view comment) {
  constexpr size_t kLongestNoteName = 32;
  const size_t colon = comment.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = trimmed(comment.substr(0, colon));
  if (name.empty() || name.size() > kLongestNoteName) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-') return std::nullopt;
  return ScriptNote{std::string(name), std::string(trimmed(comment.substr(colon + 1)))};
}

// Walks a script's text item by item: blanks and line ends between items, and a "#" that
// begins a word begins a comment that runs to the end of its line. A line that is a comment
// alone, "# NAME: VALUE", is a note.
class ScriptText {
 public:
  explicit ScriptText(std::string_view text) : text_(text) {}
  // The next item, or nothing at the end; the notes on the way go to `notes`, if any.
  std::optional<std::string_view> next(std::vector<ScriptNote>* notes) {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        lineStart_ = true;
        ++at_;
      } else if (isBlank(c)) {
        ++at_;
      } else if (c == '#') {
        comment(notes);
      } else {
        const size_t from = at_;
        while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != '\n') ++at_;
        lineStart_ = false;
        return text_.substr(from, at_ - from);
      }
    }
    return std::nullopt;
  }
  // The line the last item was on, from 1.
  size_t line() const { return line_; }

 private:
  void comment(std::vector<ScriptNote>* notes) {
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    if (lineStart_ && notes)
      if (auto note = noteOf(text_.substr(at_ + 1, end - at_ - 1))) notes->push_back(*note);
    at_ = end;
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t line_ = 1;
  bool lineStart_ = true;  // nothing but blanks since the line began
};
}  // namespace

std::string escapedExcerpt(std::string_view text, size_t most) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return text.size() > most ? out + "..." : out;
}

namespace {
// A piece of a script in a message: short, escaped and quoted.
std::string quoted(std::string_view text) {
  constexpr size_t kExcerpt = 40;
  return "'" + escapedExcerpt(text, kExcerpt) + "'";
}
}  // namespace

std::optional<uint64_t> parseScriptTime(std::string_view text) {
  return parseSeconds(text);
}

std::string formatScriptTime(uint64_t time_ns) {
  char time[32];
  std::snprintf(time, sizeof time, "%llu.%09llu",
                static_cast<unsigned long long>(time_ns / 1'000'000'000ull),
                static_cast<unsigned long long>(time_ns % 1'000'000'000ull));
  return time;
}

namespace {
// An item in eight bytes: its time above, then what it is, the key's make code (or the signal,
// or the list key) and whether the key is an extended one.
constexpr int kTimeShift = 14;
constexpr int kKindShift = 11;
constexpr int kCodeShift = 4;
constexpr uint64_t kKindMask = 7;
constexpr uint64_t kCodeMask = 0x7F;
constexpr uint64_t kExtendedBit = 1u << 3;
enum class PackedKind : uint64_t { kRelease, kPress, kStop, kCommand, kTap };

uint64_t timeOf(uint64_t packed) {
  return packed >> kTimeShift;
}
PackedKind kindOf(uint64_t packed) {
  return static_cast<PackedKind>(packed >> kKindShift & kKindMask);
}
uint64_t packed(uint64_t time_ns, PackedKind kind, uint64_t code, bool extended) {
  return std::min(time_ns, KeyScript::kLatest_ns) << kTimeShift |
         static_cast<uint64_t>(kind) << kKindShift | (code & kCodeMask) << kCodeShift |
         (extended ? kExtendedBit : 0);
}

// The event an item stands for; a tap's press.
KeyEvent unpack(uint64_t item) {
  KeyEvent event;
  event.time_ns = timeOf(item);
  const auto code = static_cast<uint8_t>(item >> kCodeShift & kCodeMask);
  const PackedKind kind = kindOf(item);
  if (kind == PackedKind::kStop) {
    event.stopSignal = code;
  } else if (kind == PackedKind::kCommand) {
    event.command = static_cast<HostCommand>(code);
  } else {
    event.key = {code, (item & kExtendedBit) != 0};
    event.press = kind != PackedKind::kRelease;
  }
  return event;
}

KeyEvent tapRelease(uint64_t tap) {
  KeyEvent event = unpack(tap);
  event.time_ns += kTapLength_ns;
  event.press = false;
  return event;
}

bool earlier(uint64_t a, uint64_t b) {
  return timeOf(a) < timeOf(b);
}
}  // namespace

uint64_t KeyScript::pack(const KeyEvent& event) {
  if (event.stopSignal != 0)
    return packed(event.time_ns, PackedKind::kStop, static_cast<uint64_t>(event.stopSignal), false);
  if (event.command != HostCommand::kNone)
    return packed(event.time_ns, PackedKind::kCommand, static_cast<uint64_t>(event.command), false);
  return packed(event.time_ns, event.press ? PackedKind::kPress : PackedKind::kRelease,
                event.key.code, event.key.extended);
}

void KeyScript::Builder::addTap(uint64_t time_ns, ScanKey key) {
  packed_.push_back(packed(time_ns, PackedKind::kTap, key.code, key.extended));
}

KeyScript::KeyScript(std::vector<uint64_t> items) {
  // Items in time order read as they are, a tap's release among them. Otherwise the taps are
  // made two events, and all put in time order at once, each at the same time as another in the
  // order of the script.
  if (!std::is_sorted(items.begin(), items.end(), earlier)) {
    std::vector<uint64_t> events;
    events.reserve(items.size() +
                   static_cast<size_t>(std::count_if(items.begin(), items.end(), [](uint64_t i) {
                     return kindOf(i) == PackedKind::kTap;
                   })));
    for (uint64_t item : items) {
      events.push_back(kindOf(item) == PackedKind::kTap ? pack(unpack(item)) : item);
      if (kindOf(item) == PackedKind::kTap) events.push_back(pack(tapRelease(item)));
    }
    std::stable_sort(events.begin(), events.end(), earlier);
    items = std::move(events);
  }
  for (uint64_t item : items) events_ += kindOf(item) == PackedKind::kTap ? 2 : 1;
  packed_ = std::make_shared<const std::vector<uint64_t>>(std::move(items));
}

KeyScript::KeyScript(const std::vector<KeyEvent>& events) {
  Builder builder(events.size());
  for (const KeyEvent& e : events) builder.add(e);
  *this = builder.done();
}

KeyScript KeyScript::Builder::done() {
  return KeyScript(std::move(packed_));
}

std::optional<KeyEvent> KeyScript::Reader::next() {
  if (!script_.packed_) return std::nullopt;
  const std::vector<uint64_t>& items = *script_.packed_;
  while (release_ < item_ && kindOf(items[release_]) != PackedKind::kTap) ++release_;
  // A tap's release comes before an item at the same time: it came before it in the script.
  if (release_ < item_ &&
      (item_ == items.size() || timeOf(items[release_]) + kTapLength_ns <= timeOf(items[item_])))
    return tapRelease(items[release_++]);
  if (item_ == items.size()) return std::nullopt;
  return unpack(items[item_++]);
}

std::vector<KeyEvent> KeyScript::events() const {
  std::vector<KeyEvent> events;
  Reader reader(*this);
  while (auto e = reader.next()) events.push_back(*e);
  return events;
}

bool operator==(const KeyScript& a, const KeyScript& b) {
  return a.events() == b.events();
}

namespace {
// One item of a script, SECONDS:KEY, added to `out` as its events; the reason when it is none.
std::optional<std::string> parseItem(std::string_view item, KeyScript::Builder& out) {
  const size_t colon = item.find(':');
  if (colon == std::string_view::npos) return quoted(item) + " is not SECONDS:KEY";
  const std::optional<uint64_t> t = parseSeconds(item.substr(0, colon));
  if (!t) return quoted(item) + " has no valid time in seconds";
  std::string_view name = item.substr(colon + 1);
  // No name is longer: a longer one is not even looked up.
  constexpr size_t kLongestName = 16;
  if (name.size() <= kLongestName) {
    if (auto signal = signalByName(std::string(name))) {
      out.add({*t, {}, true, *signal});
      return std::nullopt;
    }
    if (auto command = commandByName(std::string(name))) {
      out.add({*t, {}, true, 0, *command});
      return std::nullopt;
    }
  }
  const char action = name.empty() ? 0 : name.back();
  if (action == '+' || action == '-') name.remove_suffix(1);
  // "KPPLUS" and "KPMINUS" are names; a lone "+" or "-" key would be ambiguous, so none exists.
  const auto key = name.size() <= kLongestName ? keyByName(std::string(name)) : std::nullopt;
  if (!key) return "unknown key " + quoted(name) + " in " + quoted(item);
  if (action == '+' || action == '-')
    out.add({*t, *key, action == '+'});
  else
    out.addTap(*t, *key);
  return std::nullopt;
}
}  // namespace

KeyScriptResult parseKeyScript(const std::string& script) {
  // A byte-order mark, as some editors begin a UTF-8 file with, is no part of the script.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view body = script;
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  // Counted first, so the items take the room they need at once.
  size_t items = 0;
  for (ScriptText count(body); count.next(nullptr);) ++items;
  KeyScript::Builder events(items);
  std::vector<ScriptNote> notes;
  ScriptText text(body);
  while (auto item = text.next(&notes))
    if (auto error = parseItem(*item, events))
      return KeyScriptResult{
          std::nullopt, "pelzo: --keys: line " + std::to_string(text.line()) + ": " + *error, {}};
  return KeyScriptResult{events.done(), {}, std::move(notes)};
}

uint64_t MachineInputs::arrival_ns() {
  uint64_t t = machine_.clock.now_ns() + 1;
  if (hostVirtual_ns_) t = std::max(t, hostVirtual_ns_());
  lastArrival_ns_ = std::max(t, lastArrival_ns_);
  return lastArrival_ns_;
}

void MachineInputs::schedule(const KeyEvent& event, std::function<void()> before) {
  // One clock event for each input, live or played back, so a replay runs exactly the events
  // of the run it was recorded from.
  machine_.clock.scheduleInputAt(event.time_ns, [this, event, before = std::move(before)] {
    if (before) before();
    KeyEvent happened = event;
    happened.time_ns = machine_.clock.now_ns();
    apply(happened);
  });
}

void MachineInputs::apply(const KeyEvent& event) {
  if (event.stopSignal == 0 && event.time_ns >= closedFrom_ns_) return;
  // A list key is recorded too: the song's record played back ends where the song did.
  if (recorder_) recorder_(event);
  if (event.command != HostCommand::kNone) {
    if (commandHandler_) commandHandler_(event);
    return;
  }
  if (event.stopSignal != 0) {
    // Through DOS, between two port accesses, so the program's termination hooks put the
    // machine back.
    machine_.dos.terminate(StopSignals::exitCode(event.stopSignal));
  } else if (event.press) {
    machine_.keyboard.press(event.key);
  } else {
    machine_.keyboard.release(event.key);
  }
}

void MachineInputs::tapEscapeEvery(uint64_t interval_ns) {
  tapEscapeFrom(arrival_ns(), interval_ns);
}

void MachineInputs::tapEscapeFrom(uint64_t at_ns, uint64_t interval_ns) {
  schedule({at_ns, kEscape, true});
  // The release brings the next tap: no clock event of the host's own, so a record of the
  // taps plays back as the same run.
  schedule({at_ns + kTapLength_ns, kEscape, false},
           [this, at_ns, interval_ns] { tapEscapeFrom(at_ns + interval_ns, interval_ns); });
}

KeyScriptPlayer::KeyScriptPlayer(MachineInputs& inputs, Machine& machine, KeyScript script,
                                 std::optional<uint64_t> autoEnterDelay_ns)
    : inputs_(inputs), machine_(machine), script_(std::move(script)) {
  start(autoEnterDelay_ns);
}

KeyScriptPlayer::KeyScriptPlayer(Machine& machine, KeyScript script, bool autoEnter)
    : ownInputs_(std::make_unique<MachineInputs>(machine)),
      inputs_(*ownInputs_),
      machine_(machine),
      script_(std::move(script)) {
  start(autoEnter ? std::optional<uint64_t>(kAutoEnterDelay_ns) : std::nullopt);
}

void KeyScriptPlayer::start(std::optional<uint64_t> autoEnterDelay_ns) {
  left_ = script_.size();
  scheduleNext();
  if (autoEnterDelay_ns) {
    autoEnterDelay_ns_ = *autoEnterDelay_ns;
    machine_.bios.setKeyWaitHandler([this] { keyWait(); });
  }
}

void KeyScriptPlayer::scheduleNext() {
  std::optional<KeyEvent> event = reader_.next();
  if (!event) return;
  event->scripted = true;
  // The next one joins the clock's queue as this one acts: at the same time, it comes after.
  inputs_.schedule(*event, [this] {
    --left_;
    scheduleNext();
  });
}

void KeyScriptPlayer::keyWait() {
  if (left_ > 0 || enterPending_) return;
  enterPending_ = true;
  const ScanKey enter = *keyByName("ENTER");
  const uint64_t at = machine_.clock.now_ns() + autoEnterDelay_ns_;
  inputs_.schedule({at, enter, true});
  inputs_.schedule({at + kTapLength_ns, enter, false}, [this] { enterPending_ = false; });
}

void tapEscapeEvery(Machine& machine, uint64_t first_ns, uint64_t interval_ns) {
  machine.clock.scheduleAt(first_ns, [&machine, interval_ns] {
    machine.keyboard.press(kEscape);
    machine.clock.scheduleIn(kTapLength_ns, [&machine] { machine.keyboard.release(kEscape); });
    tapEscapeEvery(machine, machine.clock.now_ns() + interval_ns, interval_ns);
  });
}

}  // namespace pc::host
