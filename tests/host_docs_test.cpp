// The manual page, --help and the README come from one table each (options, keys, captures, exit
// codes) and agree with the option parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "host/machine/key_script.h"
#include "host/machine/stop_signals.h"
#include "host/player/capture_kinds.h"
#include "host/player/host_options.h"
#include "host/player/man_page.h"
#include "host/player/run_exit_codes.h"

namespace {

// Replaces each '-' with roff's "\-" so that text can be searched for as the manual writes it; for
// example "--wav=FILE" becomes "\-\-wav=FILE".
std::string roffName(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Walks the shared option, exit-code and key tables and checks that each entry appears in both the
// help text and the manual page.
TEST(HostDocsTest, HelpAndManualListEveryOptionAndTheParserKnowsThem) {
  const std::string help = pc::host::helpText();
  const std::string man = pc::host::manPage();
  for (const pc::host::MachineOptionDoc& doc : pc::host::machineOptionDocs()) {
    const std::string synopsis = doc.synopsis;
    const size_t at = help.find("\n  " + synopsis);
    ASSERT_NE(at, std::string::npos) << synopsis;
    // at points at the '\n', so at + 3 skips it and the two spaces of indent. The next character
    // after the synopsis must be whitespace, so one synopsis cannot pass only as the prefix of a
    // longer one.
    EXPECT_TRUE(std::isspace(help[at + 3 + synopsis.size()])) << synopsis;
    // The manual gives each option its own ".B" line, with hyphens escaped.
    EXPECT_NE(man.find(".B " + roffName(synopsis) + "\n"), std::string::npos) << synopsis;
    // The option exists: the parser does not call it unknown in the form shown.
    const size_t eq = synopsis.find('=');
    // A synopsis with a value is tried as its name plus a made-up value; for example "--conv=KB"
    // becomes "--conv=x". The value may be refused, but the name must not be.
    const std::string word = eq == std::string::npos ? synopsis : synopsis.substr(0, eq) + "=x";
    auto parsed = pc::host::parseHostOptions({word});
    if (!parsed.options) {
      EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << parsed.error;
    }
  }
  // The whole exit-code section must appear unbroken in the help.
  EXPECT_NE(help.find(pc::host::exitCodeText()), std::string::npos);
  std::set<int> codes;
  for (const auto& exit : pc::host::exitCodeDocs()) {
    // insert's second is false when a code is already in the set, so each code may appear only
    // once.
    EXPECT_TRUE(codes.insert(exit.code).second) << exit.code << " means two things";
    EXPECT_NE(man.find(".B " + std::to_string(exit.code) + "\n"), std::string::npos) << exit.code;
  }
  for (const auto* keys :
       {&pc::host::playbackKeyDocs(), &pc::host::windowKeyDocs(), &pc::host::listKeyDocs()}) {
    for (const auto& key : *keys) {
      // The manual text escapes hyphens, so the effect is looked up in its roff form.
      EXPECT_NE(man.find(roffName(key.effect)), std::string::npos) << key.keys;
      EXPECT_NE(help.find(std::string("\n  ") + key.keys), std::string::npos) << key.keys;
      EXPECT_NE(help.find(key.effect), std::string::npos) << key.keys;
    }
  }
  // A help flag after a module name still sets help. The -> dereference relies on the parse
  // succeeding.
  for (const char* word : {"-h", "-?", "--help"})
    EXPECT_TRUE(pc::host::parseHostOptions({"song.mod", word}).options->help) << word;
  // The parser does call a made-up option unknown, so the check above means something.
  EXPECT_NE(pc::host::parseHostOptions({"--made-up"}).error.find("unknown option"),
            std::string::npos);
}

TEST(HostDocsTest, TheReadmeShowsTheExitCodeKeyAndCaptureTables) {
  std::ifstream f(std::filesystem::path(PELZO_SOURCE_DIR) / "README.md");
  const std::string readme(std::istreambuf_iterator<char>(f), {});
  // Stops here on an unreadable README, so the finds below are never judged against an empty
  // string.
  ASSERT_FALSE(readme.empty());
  EXPECT_NE(readme.find(pc::host::keyMarkdown()), std::string::npos)
      << "README.md's keys should read:\n"
      << pc::host::keyMarkdown();
  EXPECT_NE(readme.find(pc::host::exitCodeMarkdown()), std::string::npos)
      << "README.md's exit codes should read:\n"
      << pc::host::exitCodeMarkdown();
  EXPECT_NE(readme.find(pc::host::captureMarkdown()), std::string::npos)
      << "README.md's captures should read:\n"
      << pc::host::captureMarkdown();
}

TEST(HostDocsTest, TheBuiltManualIsTheOneTheTablesMake) {
  const std::filesystem::path built = std::filesystem::path(PELZO_BINARY_DIR) / "pelzo.1";
  // The build may not produce pelzo.1; the comparison is then skipped rather than failed.
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "the manual is not built";
  // Binary mode keeps line ends as they are, so the comparison below is byte for byte.
  std::ifstream f(built, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), pc::host::manPage());
}

TEST(HostDocsTest, ScriptsReadFromAFileAreTheSameAsOnTheCommandLine) {
  const std::string path = testing::TempDir() + "pelzo_keys_script.txt";
  // The file puts one event per line, with one line indented, while the inline form below
  // separates events with spaces; both must give the same events.
  std::ofstream(path) << "0.5:RIGHT+\n1.5:RIGHT-\n  3:ESC\n";
  auto fromFile = pc::host::parseHostOptions({"--keys=@" + path});
  auto inline_ = pc::host::parseHostOptions({"--keys=0.5:RIGHT+ 1.5:RIGHT- 3:ESC"});
  ASSERT_TRUE(fromFile.options) << fromFile.error;
  EXPECT_EQ(fromFile.options->keys, inline_.options->keys);
  std::filesystem::remove(path);
  // The file was just removed, so the same "@" path must now fail, and the error must name the
  // path.
  auto missing = pc::host::parseHostOptions({"--keys=@" + path});
  EXPECT_FALSE(missing.options);
  EXPECT_NE(missing.error.find(path), std::string::npos);
}

// Every signal that stops a run has its exit code in the table, its name in the help text, and
// a name a key script takes and a record writes.
TEST(HostDocsTest, EverySignalThatStopsARunHasACodeAndAName) {
  const std::string help = pc::host::helpText();
  for (const pc::host::RunSignal& s : pc::host::runSignals()) {
    // Only signals that stop a run are checked; signals that end the process are covered
    // elsewhere.
    if (s.way != pc::host::RunSignal::Way::kStop) continue;
    const int code = pc::host::StopSignals::exitCode(s.signal);
    EXPECT_TRUE(std::any_of(pc::host::exitCodeDocs().begin(), pc::host::exitCodeDocs().end(),
                            [&](const auto& doc) { return doc.code == code; }))
        << s.name;
    EXPECT_NE(help.find(s.name), std::string::npos) << s.name;
    // A script of one timed signal name must parse to exactly one event carrying that signal.
    auto script = pc::host::parseKeyScript(std::string("2.5:") + s.name);
    ASSERT_TRUE(script.events) << script.error;
    ASSERT_EQ(script.events->size(), 1u);
    EXPECT_EQ(script.events->front().stopSignal, s.signal);
    // formatKeyEvent writes the time with nine decimals, so 2.5 reads back as "2.500000000".
    EXPECT_EQ(pc::host::formatKeyEvent(script.events->front()),
              std::string("2.500000000:") + s.name);
  }
  // The bound of a key file, as the help gives it.
  EXPECT_NE(
      help.find("at most " + std::to_string(pc::host::HostOptions::kLargestKeyFile >> 20) + " MiB"),
      std::string::npos);
}

}  // namespace
