// One Bresenham walk in three forms: points, grey values, or both. count <= 0 walks from the
// first to the second end point inclusive; count > 0 emits count points in that direction.
// Every form stops once `capacity` elements are written and returns the number written, or
// ERR_BAD_ARG for an unusable argument.
#pragma once

#include "foundation/geometry.h"

namespace dm {

int WalkLine(int x1, int y1, int x2, int y2, Point* points, int count, int capacity);
int SampleLine(const uint8* pixels, int width, int height, int stride, int x1, int y1, int x2,
               int y2, uint8* values, int count, int capacity, uint8 outside);
int SampleLineWithPoints(const uint8* pixels, int width, int height, int stride, int x1, int y1,
                         int x2, int y2, Point* points, uint8* values, int count, int capacity,
                         uint8 outside);

}  // namespace dm
