// Writers of test images in every layout the loaders read, made with libpng and libjpeg
// directly so the loaders are checked against the libraries rather than against themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dm::tooltest {

struct PngSpec {
  int colorType;  // PNG_COLOR_TYPE_*
  int bitDepth;
  bool interlaced = false;
};

// Writes `samples` (one value per channel, each at most 2^bitDepth - 1; palette indices for a
// palette image) as a PNG of the given kind. `palette` holds RGB triples, `trns` alpha values
// for palette entries (or one grey / RGB value for the colour types that carry a single one).
bool WriteTestPng(const std::string& path, int width, int height, const PngSpec& format,
                  const std::vector<std::uint16_t>& samples,
                  const std::vector<std::uint8_t>& palette = {},
                  const std::vector<std::uint16_t>& trns = {});
// Writes a baseline (or progressive) JPEG with 1, 3 (RGB) or 4 (CMYK, stored as given, with
// libjpeg's Adobe marker) components.
bool WriteTestJpeg(const std::string& path, int width, int height, int components,
                   const std::vector<std::uint8_t>& samples, int quality, bool progressive);
// Writes a progressive grey JPEG of the first `scans` (1 to 127) of a legal progression: the
// DC coefficients, then each AC coefficient alone, in two steps of successive approximation.
bool WriteTestJpegScans(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& samples, int scans);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
// A fresh scratch folder for one test binary run.
std::string ScratchDir();

}  // namespace dm::tooltest
