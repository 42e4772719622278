// Feeds arbitrary grey images to the contour stage's candidate finding and its quadrilateral
// reading, with a reader that checks every quadrilateral it is handed and reads none.
// Layout: two bytes each for the width and height (1 to 640), then the pixels, repeated to fill
// the image. Every call must return OK or ERR_NOT_FOUND, hand over only finite corners, stay
// within the candidate cap and release every block.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "contour/contour.h"
#include "foundation/alloc.h"

namespace {

int gCalls = 0;

int CheckingReader(const dm::GrayView&, const dm::QuadF& quad, bool, dm::ContourSymbol*) {
  for (int k = 0; k < 4; ++k) {
    if (!std::isfinite(quad.x[k]) || !std::isfinite(quad.y[k])) {
      std::abort();
    }
  }
  ++gCalls;
  return dm::ERR_NOT_FOUND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= 4) {
    return 0;
  }
  const int width = 1 + ((data[0] | (data[1] << 8)) % 640);
  const int height = 1 + ((data[2] | (data[3] << 8)) % 640);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = data[4 + i % (size - 4)];
  }
  const long long live = dm::DmAllocStats().live;
  gCalls = 0;
  dm::ContourSymbol symbol{};
  int count = 0;
  const int status = dm::DecodeByContoursWith(dm::GrayView{pixels.data(), width, height, width},
                                              CheckingReader, 1, &symbol, &count);
  if ((status != dm::ERR_NOT_FOUND && status != dm::OK) || count != 0 ||
      gCalls > dm::ContourCandidateCap(width, height) || dm::DmAllocStats().live != live) {
    std::abort();
  }
  return 0;
}
