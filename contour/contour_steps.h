// The contour stage's steps, each usable on its own: binarisation for both polarities, connected
// components streamed row by row, dilation of the binary map, and the fitting of a
// quadrilateral to one component.
#pragma once

#include <cstdint>

#include "contour/contour.h"
#include "foundation/common.h"

namespace dm {

// Bits of a binary map byte. At full resolution a pixel is exactly one of DARK and LIGHT; on a
// dilated map a cell holds every kind of pixel it covers. The next two bits mark the cells a
// component's walk has visited, one for each polarity (the polarity's bit shifted by two).
constexpr uint8 CONTOUR_DARK = 1;
constexpr uint8 CONTOUR_LIGHT = 2;
constexpr uint8 CONTOUR_KINDS = CONTOUR_DARK | CONTOUR_LIGHT;

// Splits grey (width x height) into dark and light: map receives width * height bytes, row
// after row without padding. Thresholds come from 8 x 8 pixel tiles, each tile using the middle
// of the darkest and lightest grey over the 5 x 5 tiles around it; where no tile of that
// neighbourhood spans enough contrast to hold an edge, the tile takes over its neighbours'
// threshold. A noisy
// image is smoothed over 3 x 3 pixels first and needs a contrast above its noise. *anyContrast
// tells whether any tile held an edge at all (without one, no pixel is dark). OK, ERR_BAD_ARG,
// ERR_NO_MEMORY.
int BinarizeForContours(const GrayView& grey, uint8* map, bool* anyContrast);

// One 8-connected component of a binary map, in map cells; x1 and y1 are inclusive.
struct ContourComponent {
  int x0;
  int y0;
  int x1;
  int y1;
  int seedX;  // its first cell in row order, from which it can be walked again
  int seedY;
  std::int64_t area;  // cells
  std::int64_t runs;  // horizontal runs of cells
};

// Receives each component once it is complete.
using ComponentSink = void (*)(void* context, const ContourComponent& component);

// Streams the 8-connected components of the cells holding `kind` (CONTOUR_DARK or
// CONTOUR_LIGHT) in map (width x height, no padding) to sink, in the order they complete. Keeps
// only two rows of runs and one record per run of them. OK, ERR_BAD_ARG, ERR_NO_MEMORY.
int StreamComponents(const uint8* map, int width, int height, uint8 kind, ComponentSink sink,
                     void* context);

// Both kinds in one pass over the map, each to its own sink: the same components as two calls of
// StreamComponents, at the cost of one scan.
int StreamBothKinds(const uint8* map, int width, int height, ComponentSink darkSink,
                    void* darkContext, ComponentSink lightSink, void* lightContext);

// Dilates map (width x height) by `factor`: cell (x, y) of out, (width + factor - 1) / factor
// cells wide, holds every kind among the factor x factor cells it covers, so that ink a few
// pixels apart becomes one component.
void DilateMap(const uint8* map, int width, int height, int factor, uint8* out);

// Working memory for FitComponentQuad, sized for one map: ContourScratchInit with the larger of
// its dimensions, released with ContourScratchRelease.
struct ContourScratch {
  int* rowMin;  // the component's leftmost and rightmost cell per row
  int* rowMax;
  int* points;  // hull input and output: x, y pairs of cell corners
  int* hull;
  int* stack;      // the walk's pending cells: x, y pairs
  int capacity;    // rows the row arrays hold
  int stackLimit;  // pairs the walk may hold pending before it gives up on a component
};
bool ContourScratchInit(ContourScratch* scratch, int rows, int stackLimit);
void ContourScratchRelease(ContourScratch* scratch);

// One map level: map (width x height cells, each covering scale x scale pixels of the image).
struct ContourLevel {
  uint8* map;
  int width;
  int height;
  int scale;
};

// Fits a quadrilateral to `component` of `kind` on level: walks the component (marking it
// visited), takes the convex hull of its cells, finds the hull's minimum-area rectangle for the
// orientation, fits each side to the hull edges along it and moves each half of each side onto
// the outermost ink of `full` (the full-resolution map), so that a side the component's hull
// cut short (a clock track whose modules do not touch the rest, dots of a dilated map) lands on
// the symbol's outline. OK with *out filled, ERR_NOT_FOUND for a component that gives no usable
// quadrilateral.
int FitComponentQuad(const ContourLevel& level, const ContourLevel& full, uint8 kind,
                     const ContourComponent& component, ContourScratch* scratch, ContourQuad* out);

// The image's own outline as candidates for a symbol that fills it: for each polarity the
// rectangle bounded by the first row and column from each side that hold that polarity's ink in
// map (width x height, CONTOUR_DARK / CONTOUR_LIGHT pixels) and, when it differs, the image's
// border. Unless imageIsSymbol, a polarity counts only when two adjacent sides of its rectangle
// are mostly ink, like a finder. Writes at most four into out, dark first; returns how many.
int ImageOutlineQuads(const uint8* map, int width, int height, bool imageIsSymbol,
                      ContourQuad* out);

// FindContourQuads that also hands back the image's outline candidates (ImageOutlineQuads on the
// same binarisation; none when the image holds no edge): at most four in imageQuads.
int FindContourQuadsAndOutline(const GrayView& grey, int maxQuads, bool imageIsSymbol,
                               ContourQuad* quads, int* count, ContourQuad* imageQuads,
                               int* imageCount);

}  // namespace dm
