#pragma once
#include <filesystem>

namespace pelzo::test {

// Puts the built picture file beside a program that runs from `dir`, as PELZO.PIC.
inline void placePicture(const std::filesystem::path& dir) {
  std::filesystem::copy_file(PELZO_BINARY_DIR "/PELZO.PIC", dir / "PELZO.PIC",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace pelzo::test
