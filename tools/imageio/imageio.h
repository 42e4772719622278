// Image files for the tools: PNG, JPEG, PGM and PPM read into 8-bit grey, PNG written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dm::imageio {

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row-major, top row first
};

// Decodes a PNG, JPEG, PGM or PPM held in memory into grey with the usual luminance weights.
// On failure returns false and sets *error to one line saying what is wrong.
bool LoadImage(const std::vector<std::uint8_t>& bytes, GrayImage* out, std::string* error);
// Reads a file ("-" is standard input) and decodes it as LoadImage does.
bool LoadImageFile(const std::string& path, GrayImage* out, std::string* error);
// Writes an 8-bit grey PNG, or with `rgb` (width * height * 3 bytes) a colour one.
bool WritePng(const std::string& path, const GrayImage& image, std::string* error);
bool WritePngRgb(const std::string& path, int width, int height,
                 const std::vector<std::uint8_t>& rgb, std::string* error);

}  // namespace dm::imageio
