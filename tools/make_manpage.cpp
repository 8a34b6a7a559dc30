// Writes the manual page pelzo(1), made from the same tables as pelzo --help:
// make_manpage OUTPUT
#include <cstdio>
#include <fstream>

#include "host/player/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_manpage OUTPUT\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << pc::host::manPage();
  if (!out) {
    std::fprintf(stderr, "make_manpage: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
