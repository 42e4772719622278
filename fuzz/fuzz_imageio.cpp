// Feeds arbitrary bytes to the image loaders: every input must load or fail with a one-line
// message, never crash, overrun or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/imageio/imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits keep each run fast; the size checks themselves are exercised all the same.
  dm::imageio::LoadLimits limits;
  limits.maxSide = 4096;
  limits.maxPixels = 1 << 20;
  dm::imageio::GrayImage image;
  std::string error;
  const bool ok = dm::imageio::LoadImage(data, size, &image, &error, limits);
  if (ok) {
    if (image.width <= 0 || image.height <= 0 || image.width > limits.maxSide ||
        image.height > limits.maxSide ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
      std::abort();
    }
    // Touch every pixel so reads of uninitialised or missing memory would show.
    unsigned sum = 0;
    for (std::uint8_t v : image.pixels) {
      sum += v;
    }
    if (sum == 0xFFFFFFFFu) {
      std::abort();
    }
  } else if (error.empty() || error.find('\n') != std::string::npos || !image.pixels.empty()) {
    std::abort();
  }
  return 0;
}
