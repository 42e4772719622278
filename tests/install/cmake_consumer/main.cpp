// Reads a PGM with the installed C++ reader and prints each symbol's message.
#include <cstdio>

#include "datamatrix2d/reader.hpp"
#include "read_pgm.h"

int main(int argc, char** argv) {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  if (argc != 2 || !ReadPgm(argv[1], &width, &height, &pixels)) return 2;
  const datamatrix2d::Result result = datamatrix2d::Reader().read(pixels, width, height);
  for (const auto& s : result.symbols) std::printf("%s\n", s.text.c_str());
  return result.ok() ? 0 : 1;
}
