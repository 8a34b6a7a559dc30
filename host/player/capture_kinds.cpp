/*
 * Builds the one static table of capture kinds and the texts derived from it. Each row pairs an
 * option with three function pointers: a taker that checks a value and stores it in HostOptions, a
 * lister that gives the file names the row holds, and a renamer that rewrites them. For the
 * single-file kinds these three come from templates parameterised by a pointer to a HostOptions
 * string member; --shot and --video have their own takers. Lookups walk the table by id or by
 * option name, and the help notes and the Markdown table are assembled from each row's streams and
 * keepsPartial flags, so a new row reaches all of them.
 */
#include "host/player/capture_kinds.h"

namespace pc::host {
namespace {

// A kind that names one file, kept in one field of the options.
template <std::string HostOptions::*kPath>
std::string takeFile(HostOptions& options, const std::string& value) {
  // An empty value is refused with a message and the field keeps what it had; an empty string back
  // means the value was taken.
  if (value.empty()) return "wants a file name";
  options.*kPath = value;
  return "";
}
template <std::string HostOptions::*kPath>
std::vector<std::string> fileOf(const HostOptions& options) {
  // An unset path gives no file, so a run without this capture adds nothing to the checks and
  // renaming that walk files().
  if ((options.*kPath).empty()) return {};
  return {options.*kPath};
}
template <std::string HostOptions::*kPath>
void renameFile(HostOptions& options,
                const std::function<std::string(const std::string&)>& change) {
  // Only a set path goes through change, so an unset one stays empty rather than becoming whatever
  // change makes of nothing.
  if (!(options.*kPath).empty()) options.*kPath = change(options.*kPath);
}

std::string takeVideo(HostOptions& options, const std::string& value) {
  if (value.empty()) return "wants a file name";
  // A name videoKindOf does not accept is refused, and the message lists the types kVideoTypes
  // names.
  if (!videoKindOf(value))
    return "writes " + std::string(kVideoTypes) + " files, not '" + value + "'";
  options.videoPath = value;
  // Asking for a video also makes the run headless, and openFrontEnd checks headless first, so a
  // video run gets the headless front end even in a build with SDL.
  options.headless = true;
  return "";
}

std::string takeShot(HostOptions& options, const std::string& value) {
  // A value parseShot cannot read gives the usage message; each good one is appended, so the
  // option repeats and the shots keep the order given.
  auto shot = parseShot(value);
  if (!shot)
    return "wants SECONDS:FILE.png, for example --shot=12.5:screen.png, not '" + value + "'";
  options.shots.push_back(*shot);
  return "";
}
std::vector<std::string> shotFiles(const HostOptions& options) {
  std::vector<std::string> files;
  // One name per shot, in order, duplicates included.
  for (const ShotRequest& shot : options.shots) files.push_back(shot.file);
  return files;
}
void renameShots(HostOptions& options,
                 const std::function<std::string(const std::string&)>& change) {
  // Unlike renameFile, every shot's file goes through change, with no check for an empty name.
  for (ShotRequest& shot : options.shots) shot.file = change(shot.file);
}

}  // namespace

const std::vector<CaptureKind>& captureKinds() {
  using Id = CaptureKind::Id;
  // The function-local static is built once, on the first call, so the row pointers that
  // captureKindOf and capturesOf hand out stay valid for the program's life. Each row follows
  // CaptureKind's field order, ending with streams, keepsPartial, take, files and rename; only the
  // --video row has both flags false.
  static const std::vector<CaptureKind> kinds = {
      {Id::kWav, "--wav", "--wav=FILE", "song.wav", "the WAV file",
       "the sound the card plays, as an 8-bit WAV file",
       "write the sound the card plays to FILE (8-bit WAV, as it plays); a pipe\n"
       "gets a stream, whose header gives no length",
       true, true, takeFile<&HostOptions::wavPath>, fileOf<&HostOptions::wavPath>,
       renameFile<&HostOptions::wavPath>},
      {Id::kTrace, "--trace", "--trace=FILE", "ports.txt", "the trace file",
       "every port access, with its virtual time",
       "write every port access, with its virtual time, to FILE", true, true,
       takeFile<&HostOptions::tracePath>, fileOf<&HostOptions::tracePath>,
       renameFile<&HostOptions::tracePath>},
      {Id::kRecordKeys, "--record-keys", "--record-keys=FILE", "session.keys", "the key record",
       "the keys pressed and released, and a stop by a signal, as a script for --keys=@FILE",
       "write every key pressed and released during the run, and a stop by a\n"
       "signal, with its virtual time, to FILE as a script that --keys=@FILE\n"
       "plays back: a headless replay gives the same sound and pictures. Its\n"
       "first lines say what decided the run (version, module, switches in\n"
       "effect, settings file, machine options), its last when it ended; a\n"
       "replay runs with its own options and says where they differ",
       true, true, takeFile<&HostOptions::recordKeysPath>, fileOf<&HostOptions::recordKeysPath>,
       renameFile<&HostOptions::recordKeysPath>},
      {Id::kShot, "--shot", "--shot=SECONDS:FILE.png", "12.5:screen.png", "the picture",
       "the picture on the screen at that virtual time, as a PNG (repeatable)",
       "save the picture on the screen at that virtual time (for example\n"
       "12.5) as an indexed PNG with the card's 256 colours; repeatable; a time\n"
       "when the screen is in text mode (the console report) gets no picture",
       true, true, takeShot, shotFiles, renameShots},
      {Id::kVideo, "--video", "--video=FILE", "song.mkv", "the video file",
       "the run rendered headless: every frame and the sound, as .mp4 or .mkv",
       "render the run headless (as fast as it goes) to a video: every frame\n"
       "the monitor shows, from the first in a graphics mode to the run's end,\n"
       "and the card's sound; FILE.mp4 is H.264 and AAC, FILE.mkv is lossless\n"
       "H.264 (RGB) and FLAC; --keys=@FILE turns a recorded session into a video; a\n"
       "song that loops needs --limit, or it renders the headless default",
       false, false, takeVideo, fileOf<&HostOptions::videoPath>,
       renameFile<&HostOptions::videoPath>},
  };
  return kinds;
}

const CaptureKind& captureKind(CaptureKind::Id id) {
  for (const CaptureKind& kind : captureKinds())
    if (kind.id == id) return kind;
  return captureKinds().front();  // every id has its row: a test holds the table to it
}

const CaptureKind* captureKindOf(const std::string& option) {
  // The option must match the name exactly, so a caller passes "--wav" without its "=FILE"; an
  // unknown name gives null.
  for (const CaptureKind& kind : captureKinds())
    if (option == kind.option) return &kind;
  return nullptr;
}

std::string captureOptions(const std::function<bool(const CaptureKind&)>& pick,
                           const char* conjunction) {
  std::vector<std::string> options;
  // Options stay in table order.
  for (const CaptureKind& kind : captureKinds())
    if (pick(kind)) options.push_back(kind.option);
  std::string text;
  for (size_t i = 0; i < options.size(); ++i) {
    // A worked case: {--wav, --trace, --shot} with "or" gives nothing before i=0, ", " before i=1
    // and " or " before the last, so "--wav, --trace or --shot". Two options give "--wav and
    // --trace" with no comma, one gives just itself, none gives "".
    if (i > 0) text += i + 1 == options.size() ? std::string(" ") + conjunction + " " : ", ";
    text += options[i];
  }
  return text;
}

std::vector<std::string> captureNotes() {
  // These four predicates split the rows by each flag; with the present table, streams and partial
  // pick --wav, --trace, --record-keys and --shot, and regular and whole pick --video alone.
  const auto streams = [](const CaptureKind& k) { return k.streams; };
  const auto regular = [](const CaptureKind& k) { return !k.streams; };
  const auto partial = [](const CaptureKind& k) { return k.keepsPartial; };
  const auto whole = [](const CaptureKind& k) { return !k.keepsPartial; };
  return {
      "Each capture is written under a temporary name in its file's folder, "
      ".NAME.PID.XXXXXX.EXT (PID: the process writing it), and takes its name when the run "
      "ends, also when a signal ended it; the next run to the same name removes those a killed "
      "run left. A file owned by another user or with other hard links is copied into at the "
      "end instead, and keeps its owner and links.",
      "No capture may name a file the run reads (a module, the settings file, the picture, the "
      "key file) or another capture's file: such a run is refused before anything is written. " +
          captureOptions(streams, "and") +
          " may name a pipe, a device or /dev/stdout, written as it comes (the console then goes "
          "to standard error); " +
          captureOptions(regular) + " a regular file only.",
      "A capture that cannot be written in full ends the run with code 2: " +
          captureOptions(partial, "and") + " keep what was written, " + captureOptions(whole) +
          " leaves the file as it was.",
      "With several songs, each capture file is numbered by the song's turn (song-1.wav, "
      "song-2.wav, ...); a song played again after Ctrl+P gets the next number.",
  };
}

std::string captureMarkdown() {
  std::string table =
      "| option | writes | to a pipe, a device or /dev/stdout | a write that fails leaves |\n"
      "|---|---|---|---|\n";
  // One Markdown line per row, the synopsis in backticks and the two flags written out as words.
  for (const CaptureKind& kind : captureKinds())
    table += std::string("| `") + kind.synopsis + "` | " + kind.what + " | " +
             (kind.streams ? "written as it comes" : "refused: a regular file only") + " | " +
             (kind.keepsPartial ? "what was written" : "the file as it was") + " |\n";
  return table;
}

}  // namespace pc::host
