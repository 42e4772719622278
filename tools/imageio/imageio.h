// Image files for the tools: PNG, JPEG, PGM and PPM read into 8-bit grey, PNG written.
//
// Conversion to grey: colour samples are first brought to 8 bits (16-bit samples and PNM
// maxvals other than 255 are rescaled with rounding), then weighted with the ITU-R BT.601 luma
// weights, grey = (299 R + 587 G + 114 B + 500) / 1000. Colour JPEGs give their decoded luma
// (the same weights, computed by libjpeg). Alpha is composited on white, so dark modules drawn
// on a transparent background stay dark on light. Gamma and colour-profile chunks are ignored:
// the stored sample values are used as they are.
//
// Limits: each side at most kMaxImageSide pixels and at most kMaxImagePixels pixels in all
// (checked before any pixel memory is allocated, and named in the error); files at most
// kMaxFileBytes. A JPEG has at most kMaxJpegScans scans, which together cover at most
// kMaxJpegScanBlocks 8 x 8 blocks: each scan is decoded over its whole area, and one can take
// a few bytes of the file and milliseconds of time, where encoders write about ten scans, some
// 14 passes over the image's blocks. Output rows are allocated as they decode, so a short file
// declaring a large image costs memory only for what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dm::imageio {

constexpr int kMaxImageSide = 65535;
constexpr std::int64_t kMaxImagePixels = 100'000'000;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
constexpr int kMaxJpegScans = 100;
constexpr std::int64_t kMaxJpegScanBlocks = std::int64_t{64} << 20;

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row-major, top row first
};

// Image size and work limits; the defaults are the ones above. Smaller limits keep a fuzzer
// fast.
struct LoadLimits {
  int maxSide = kMaxImageSide;
  std::int64_t maxPixels = kMaxImagePixels;
  int maxJpegScans = kMaxJpegScans;
  std::int64_t maxJpegScanBlocks = kMaxJpegScanBlocks;
};

// Decodes a PNG, JPEG, PGM or PPM held in memory into grey with the usual luminance weights.
// On failure returns false and sets *error to one line saying what is wrong (without the file
// name, which the caller adds).
bool LoadImage(const std::vector<std::uint8_t>& bytes, GrayImage* out, std::string* error);
bool LoadImage(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
               const LoadLimits& limits);
// Reads a file ("-" is standard input) and decodes it as LoadImage does.
bool LoadImageFile(const std::string& path, GrayImage* out, std::string* error);
// Reads a whole file ("-" is standard input) into *bytes.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);
// Writes an 8-bit grey PNG, or with `rgb` (width * height * 3 bytes) a colour one.
bool WritePng(const std::string& path, const GrayImage& image, std::string* error);
bool WritePngRgb(const std::string& path, int width, int height,
                 const std::vector<std::uint8_t>& rgb, std::string* error);

// The luminance of one 8-bit RGB sample, as every loader computes it.
inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}
// A grey value with 8-bit alpha composited on white.
inline std::uint8_t OnWhite(unsigned grey, unsigned alpha) {
  return static_cast<std::uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace dm::imageio
