// The tiled binarisation behind BinarizeStageImage (declared in mesh/mesh.h).
#pragma once

#include "foundation/common.h"

namespace dm {

// Binarises the width x height image in place into levels low and high, tile by tile. Returns
// 0, ERR_BAD_ARG (null pixels, a size not positive) or ERR_NO_MEMORY; the image is untouched
// on every failure. Bytes between width and stride are never read or written.
int BinarizeTiled(uint8* pixels, int width, int height, int stride, int tileWidth, int tileHeight,
                  uint8 low, uint8 high);
// Every pixel of the rectangle becomes low when below threshold, else high.
int ThresholdBlock(uint8* pixels, int width, int height, int stride, uint8 threshold, uint8 low,
                   uint8 high);

}  // namespace dm
