// What every view reads: an image file, or a scene of the test kit's scene set by name, with the
// scene's true symbol corners.
#pragma once

#include <array>
#include <string>

#include "testkit/scene.h"
#include "tools/imageio/imageio.h"

namespace dm::view {

struct Input {
  imageio::GrayImage image;  // row length = width
  bool isScene = false;
  // For a scene: the symbol's outer corners by testkit::SymbolCorner, in continuous image
  // coordinates (pixel (x, y) covers [x, x + 1) x [y, y + 1)).
  std::array<testkit::PointF, 4> corners{};
  testkit::SceneGeometry geometry;  // for a scene: where it drew every symbol point
  bool inverted = false;            // for a scene: light modules on a dark ground
};

// A file when one exists by that name ("-" is standard input), else a scene name
// "<category>-<index>[-<seed>]". False with a one-line *error.
bool LoadInput(const std::string& name, Input* out, std::string* error);

}  // namespace dm::view
