// The mesh stage's debugging view: what the second decoding stage fits over each candidate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/imageio/imageio.h"

namespace dm::dmview {

// Locates the candidates in `image`, binarises a copy as the second stage does and, for each
// candidate in list order, fits its mesh and node grid. Draws over the binarised image (dimmed):
// the candidate's arms (yellow; orange when no outline could be fitted), the fitted row-line
// pieces (red) and column-line pieces (blue), pieces covered by a larger region (grey) and the
// nodes (green crosses). *rgb receives width * height * 3 bytes. False with a one-line *error
// when the image is too small for the stage or memory runs out; an image without candidates
// still draws (the binarised image alone).
bool DrawMeshView(const dm::imageio::GrayImage& image, std::vector<std::uint8_t>* rgb,
                  std::string* error);

}  // namespace dm::dmview
