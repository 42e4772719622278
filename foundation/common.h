// Status codes and the grey image view shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dm {

using uint8 = std::uint8_t;

// Codes that cross subsystem boundaries. Codes private to one subsystem live in its own headers.
constexpr int OK = 0;
constexpr int ERR_NOT_FOUND = -2;
constexpr int ERR_NULL_ARG = -3;
constexpr int ERR_NO_MEMORY = -4;
constexpr int ERR_BAD_ARG = -5;
constexpr int ERR_BAD_MAGIC = -6;
constexpr int ERR_BAD_VERSION = -8;
constexpr int ERR_SYM_ALLOC = -2049;
constexpr int ERR_SYM_DECODE = -2051;
constexpr int ERR_SYM_SYMBOLOGY = -2054;

// An 8-bit grey image: pixel (x, y) at pixels[y * stride + x]; 0 is black, 255 white.
// Every image that reaches the stages satisfies height * stride <= INT_MAX and
// width + height <= INT_MAX (the decode entry refuses larger ones), so pixel offsets and
// walk buffer sizes always fit in an int.
struct GrayView {
  uint8* pixels;
  int width;
  int height;
  int stride;
};

}  // namespace dm
