// Border fitting: the far border of a data region found from the density of dark-light
// transitions in a binarised image.
#pragma once

#include "foundation/geometry.h"

namespace dm {}  // namespace dm
