// The decode driver: locate once, try the edge-traced sampler on every candidate, and only when
// that decodes nothing binarise the image and try the mesh sampler on the same candidates.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

// *text and *length must be null and 0 on entry. On 0, *text is a DmAlloc block of *length
// bytes that the caller frees with DmFree.
int DecodeImage(uint8* pixels, int width, int height, int stride, char** text,
                std::uint32_t* length);

}  // namespace dm
