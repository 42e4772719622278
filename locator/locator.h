// The edge-segment locator: L-shaped finder candidates from straight directed edge segments.
#pragma once

#include "foundation/containers.h"
#include "foundation/geometry.h"

namespace dm {

// One located L corner. Both arms keep the traced direction (dark side on the left as seen on
// screen): firstArm runs towards the corner, secondArm away from it. The first ten ints
// (the arms and the corner) are what the samplers read.
struct SymbolCandidate {
  Segment firstArm;
  Segment secondArm;
  Point corner;
  int score;
  double cosSquared;
};

// Fills `candidates` (a RecordArray of SymbolCandidate) and leaves the edge map, height x stride
// bytes, in `edgeMap`. 0 with at least one candidate, ERR_NOT_FOUND, ERR_NO_MEMORY or
// ERR_BAD_ARG.
int LocateCandidates(const uint8* pixels, int width, int height, int stride,
                     RecordArray* candidates, uint8* edgeMap);

}  // namespace dm
