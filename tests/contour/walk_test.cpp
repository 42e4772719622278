// The walk over one component and its bound: a component needing more pending cells than the
// scratch allows is given up, not followed at the cost of unbounded memory.
#include <gtest/gtest.h>

#include <vector>

#include "contour/contour_steps.h"

namespace dm {
namespace {

TEST(ContourWalk, AComponentBeyondTheWalksLimitIsGivenUp) {
  // A comb: 60 teeth standing on a bar. Walking up from the bar leaves one pending cell per
  // tooth.
  const int w = 121;
  const int h = 40;
  std::vector<uint8> map(static_cast<std::size_t>(w) * h, CONTOUR_LIGHT);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (y >= h - 3 || x % 2 == 0) {
        map[static_cast<std::size_t>(y) * w + x] = CONTOUR_DARK;
      }
    }
  }
  // The component as streamed, seeded at the top of its first tooth.
  const ContourComponent comb{0, 0, w - 1, h - 1, 0, 0, 0, 0};
  for (const int limit : {16, 4096}) {
    std::vector<uint8> copy = map;
    ContourScratch scratch;
    ASSERT_TRUE(ContourScratchInit(&scratch, h, limit));
    const ContourLevel level{copy.data(), w, h, 1};
    ContourQuad quad;
    const int status = FitComponentQuad(level, level, CONTOUR_DARK, comb, &scratch, &quad);
    ContourScratchRelease(&scratch);
    if (limit == 16) {
      EXPECT_EQ(status, ERR_NOT_FOUND);
    } else {
      ASSERT_EQ(status, OK);
      // The comb's outline is its bounding box.
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(quad.quad.x[k] < 1.5 || quad.quad.x[k] > w - 1.5) << quad.quad.x[k];
        EXPECT_TRUE(quad.quad.y[k] < 1.5 || quad.quad.y[k] > h - 1.5) << quad.quad.y[k];
      }
    }
  }
}

}  // namespace
}  // namespace dm
