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

// The most candidates each stage tries: 64, and one more per 65,536 pixels. Over the real and
// scene images the one that decoded was always among the first five; the share keeps a crafted
// image with many L shapes from holding a decode for minutes.
inline int MaxCandidates(int width, int height) {
  if (width <= 0 || height <= 0) {
    return 64;
  }
  const long long share = 64 + static_cast<long long>(width) * height / 65536;
  return share < (1 << 16) ? static_cast<int>(share) : 1 << 16;
}

// The most candidates each stage tries when one symbol is wanted: 8, and one more per 262,144
// pixels. The candidate that decoded was never beyond the fifth over the real and scene images
// (ranks 0 to 4), so even the smallest share leaves twice that, and a megapixel 12; a crafted
// image of nested Ls or squares then costs each stage at most a quarter of the candidates it
// would when many symbols are wanted.
inline int MaxCandidatesForOne(int width, int height) {
  if (width <= 0 || height <= 0) {
    return 8;
  }
  const long long share = 8 + static_cast<long long>(width) * height / 262144;
  return share < MaxCandidates(width, height) ? static_cast<int>(share)
                                              : MaxCandidates(width, height);
}

// Fills `candidates` (a RecordArray of SymbolCandidate) and leaves the edge map, height x stride
// bytes, in `edgeMap`. 0 with at least one candidate, ERR_NOT_FOUND, ERR_NO_MEMORY or
// ERR_BAD_ARG.
int LocateCandidates(const uint8* pixels, int width, int height, int stride,
                     RecordArray* candidates, uint8* edgeMap);

}  // namespace dm
