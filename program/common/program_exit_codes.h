#pragma once

// The program's exit codes.
namespace pelzo {

// The song's end, Escape, and the usage text shown for a bare command.
inline constexpr int kExitNormal = 0;
// Every failure the program reports on the console: no module named, no IRQ, a module file
// that cannot be opened, too little memory for the module, no card, the picture file missing.
inline constexpr int kExitFailure = 1;
// A picture file shorter than its four planes: the program stops in graphics mode, silently.
inline constexpr int kExitShortPicture = 100;

}  // namespace pelzo
