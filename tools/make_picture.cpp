// Writes the player's background picture file: make_picture OUTPUT
#include <cstdio>
#include <fstream>

#include "tools/picture_art.h"

// Exit code 2 means wrong usage and 1 means the file could not be written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_picture OUTPUT\n");
    return 2;
  }
  // One byte per pixel becomes four planes, with pixel x going to plane x % 4 at byte x / 4; for
  // example, x = 6 lands in plane 2, byte 1.
  auto planes = pelzo::art::toPlanes(pelzo::art::paintPicture());
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(planes.data()),
            static_cast<std::streamsize>(planes.size()));
  // The stream check after the write catches both a failed open and a short write.
  if (!out) {
    std::fprintf(stderr, "make_picture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
