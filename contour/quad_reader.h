// Reading one symbol inside a located quadrilateral: choosing its size and orientation from the
// fixed patterns, placing the module grid along the clock tracks, sampling and decoding.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

// Four corners of a symbol's outline in image coordinates (pixel (x, y) covers
// [x, x + 1) x [y, y + 1)), consecutive around the outline in either direction, starting
// anywhere. They may be a module or so off the true outline.
struct QuadF {
  double x[4];
  double y[4];
};

// One decoded symbol. text is a DmAlloc block of length bytes plus a final zero byte, and
// modules the rows x columns module matrix it was decoded from (standard orientation, 1 dark),
// a DmAlloc block or null when there was no memory for it; the caller frees both with DmFree.
struct ContourSymbol {
  char* text;
  std::uint32_t length;
  int rows;
  int columns;
  // The outer corners, clockwise on screen starting from the finder's corner (the corner of the
  // solid L). For an unmirrored symbol corner 1 ends the solid column, for a mirrored one the
  // solid row.
  double cornerX[4];
  double cornerY[4];
  bool mirrored;
  bool inverted;  // light modules on a dark ground
  uint8* modules;
};

// Tries every size and orientation consistent with the quadrilateral; OK with *out filled when
// one decoded and Reed-Solomon accepted it, ERR_NOT_FOUND when none did, ERR_NO_MEMORY.
// lightOnDark selects the polarity of the modules. With ERR_NOT_FOUND, out->rows and
// out->columns are the size of the symbol the read gave up on when its near-certain views all
// failed to decode (fixed patterns in place, data beyond repair or an imitation), else left as
// they were; nothing else of *out is written.
int ReadQuad(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out);

// ReadQuad that also adds to *work (not null) about how many grey samples of the image the read
// took, so that a caller trying many quadrilaterals can hold their total to a budget: once *work
// reaches limit the read gives up (ERR_NOT_FOUND) at its next step.
int ReadQuadCounted(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out,
                    std::int64_t* work, std::int64_t limit);

}  // namespace dm
