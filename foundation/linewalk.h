// One Bresenham walk in three forms: points, grey values, or both. count <= 0 walks from the
// first to the second end point inclusive; count > 0 emits count points in that direction.
// Every form stops once `capacity` elements are written and returns the number written, or
// ERR_BAD_ARG for an unusable argument.
#pragma once

#include "foundation/geometry.h"

namespace dm {

// A box of pixels, corners included; empty when x0 > x1 or y0 > y1.
struct PixelBox {
  int x0;
  int y0;
  int x1;
  int y1;
};

int WalkLine(int x1, int y1, int x2, int y2, Point* points, int count, int capacity);
int SampleLine(const uint8* pixels, int width, int height, int stride, int x1, int y1, int x2,
               int y2, uint8* values, int count, int capacity, uint8 outside);
int SampleLineWithPoints(const uint8* pixels, int width, int height, int stride, int x1, int y1,
                         int x2, int y2, Point* points, uint8* values, int count, int capacity,
                         uint8 outside);
// The points of the end-point walk from (x1, y1) to (x2, y2), within its first `capacity`
// points, that lie in `box`, with their values: exactly what SampleLineWithPoints gives at the
// same indices. The walk is monotone on both axes, so they are one run of consecutive points;
// the walk is entered at the first of them with the stepping state it has there, so the pixels
// before and after the box cost nothing. Returns how many (0 when the walk misses the box) and
// their first index in the whole walk through *first, or ERR_BAD_ARG.
int SampleLineWithPointsInBox(const uint8* pixels, int width, int height, int stride, int x1,
                              int y1, int x2, int y2, PixelBox box, Point* points, uint8* values,
                              int capacity, uint8 outside, int* first);

}  // namespace dm
