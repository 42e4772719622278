// A binary PGM (P5, maxval 255) into memory: enough for the consumer projects' sample.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline bool ReadPgm(const char* path, int* width, int* height, std::vector<std::uint8_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> *width >> *height >> maxval) || magic != "P5" || maxval != 255) {
    return false;
  }
  in.get();
  pixels->resize(static_cast<std::size_t>(*width) * *height);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(pixels->data()), pixels->size()));
}
