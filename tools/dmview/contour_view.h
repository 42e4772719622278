// The contour stage's view of an image: the binarised map of one polarity, the quadrilaterals
// the stage ranked (the image's outline among them) in the order it tries them, and the symbols
// it read, with their corners and the finder's corner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "tools/dmview/canvas.h"

namespace dm::view {

struct ContourViewSymbol {
  int rows = 0;
  int columns = 0;
  bool mirrored = false;
  bool inverted = false;
  double cornerX[4] = {};  // clockwise from the finder's corner
  double cornerY[4] = {};
  std::string text;
};

struct ContourFindings {
  int status = 0;      // FindContourQuadsAndOutline's
  int readStatus = 0;  // the stage's
  int cap = 0;
  bool anyContrast = false;
  std::vector<std::uint8_t> map;  // width x height, CONTOUR_DARK / CONTOUR_LIGHT per pixel
  // In the order the stage tries them: the components' quadrilaterals, the image's outline
  // before them when the image is the symbol, else after.
  std::vector<ContourQuad> quads;
  std::vector<bool> outline;  // per quad: one of the image's outline candidates
  std::vector<ContourViewSymbol> symbols;
};

struct ContourViewOptions {
  int candidates = 8;  // quadrilaterals drawn, in rank order; -1 for all
  bool light = false;  // draw the map of light ink instead of dark
  bool all = false;    // read every symbol, not just the first
  bool imageIsSymbol = false;
};

// Runs the stage's steps on a width x height grey image (row length `width`) as the stage does
// with these options, and the stage itself for the symbols it reads.
ContourFindings FindWithContours(const std::uint8_t* pixels, int width, int height,
                                 const ContourViewOptions& options);

// The map as a grey picture: the chosen polarity's ink black, everything else white.
std::vector<std::uint8_t> ContourMapPicture(const ContourFindings& findings, bool light);

// Draws the first candidates (the first six in red, orange, yellow, green, cyan and magenta,
// the rest grey; the image's outline dashed) and every symbol read (white, the finder's corner
// a dot, the corner ending its solid side a cross).
void DrawContourView(const ContourFindings& findings, const ContourViewOptions& options,
                     Canvas* canvas);

// A text account: one line per candidate drawn and one per symbol read.
std::string DescribeContourFindings(const ContourFindings& findings, int candidates);

}  // namespace dm::view
