// Tiled binarisation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/alloc.h"
#include "mesh/mesh.h"
#include "mesh/mesh_binarize.h"

namespace dm {
namespace {

struct Image {
  int width, height, stride;
  std::vector<uint8> pixels;
  Image(int w, int h, int s, uint8 fill) : width(w), height(h), stride(s), pixels(s * h, fill) {}
  uint8& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * stride + x]; }
  GrayView view() { return GrayView{pixels.data(), width, height, stride}; }
};

TEST(Binarize, UniformImageBecomesLight) {
  for (uint8 level : {0, 1, 128, 255}) {
    Image img(64, 48, 64, level);
    ASSERT_EQ(BinarizeStageImage(img.view()), OK);
    for (uint8 v : img.pixels) {
      ASSERT_EQ(v, 255) << int{level};
    }
  }
}

TEST(Binarize, TileAtTheAverageContrastIsThresholded) {
  // Two 4 x 4 tiles of equal contrast 40: both at the average, both split at their own mid.
  Image img(8, 4, 8, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool high = (x + y) % 2 == 0;
      img.at(x, y) = x < 4 ? (high ? 50 : 10) : (high ? 140 : 100);
    }
  }
  ASSERT_EQ(BinarizeTiled(img.pixels.data(), 8, 4, 8, 4, 4, 0, 255), OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(img.at(x, y), (x + y) % 2 == 0 ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(Binarize, FlatTilesEitherSideOfTheAverageMid) {
  // Tile 0: 0..200 (mid 100, contrast 200); tile 1 flat at 99, tile 2 flat at 98.
  // Average mid (100 + 99 + 98) / 3 = 99, average contrast 66.
  Image img(12, 4, 12, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 12; ++x) {
      img.at(x, y) = x < 4 ? (x % 2 == 0 ? 0 : 200) : (x < 8 ? 99 : 98);
    }
  }
  ASSERT_EQ(BinarizeTiled(img.pixels.data(), 12, 4, 12, 4, 4, 7, 201), OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 12; ++x) {
      const uint8 expected = x < 4 ? (x % 2 == 0 ? 7 : 201) : (x < 8 ? 201 : 7);
      EXPECT_EQ(img.at(x, y), expected) << x << "," << y;
    }
  }
}

// Every pixel of a 100 x 50 image is split at the mid-grey of its own tile of 6 x 3 pixels (the
// last column 4 wide, the last row 2 high): 17 x 17 = 289 tiles, all textured.
TEST(Binarize, RemainderColumnAndRowAreTilesOfTheirOwn) {
  Image img(100, 50, 100, 0);
  const auto tileOf = [](int x, int y) { return (y / 3) * 17 + x / 6; };
  // Each tile holds its own pair of levels lo and lo + 40, so that any other tiling would split
  // some pixels at another tile's mid.
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) {
      const int t = tileOf(x, y);
      const int lo = (t * 37) % 200;
      img.at(x, y) = static_cast<uint8>((x + y) % 2 == 0 ? lo + 40 : lo);
    }
  }
  ASSERT_EQ(BinarizeStageImage(img.view()), OK);
  int tiles = 0;
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) {
      tiles = std::max(tiles, tileOf(x, y) + 1);
      ASSERT_EQ(img.at(x, y), (x + y) % 2 == 0 ? 255 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(tiles, 289);
}

TEST(Binarize, TooSmallImagesAreRefusedUntouched) {
  for (auto [w, h] : {std::pair{15, 40}, std::pair{40, 15}, std::pair{0, 40}}) {
    Image img(w > 0 ? w : 1, h, w > 0 ? w : 1, 77);
    img.pixels[0] = 3;
    const std::vector<uint8> before = img.pixels;
    GrayView v = img.view();
    v.width = w;
    EXPECT_EQ(BinarizeStageImage(v), ERR_BAD_ARG) << w << "x" << h;
    EXPECT_EQ(img.pixels, before);
  }
  EXPECT_EQ(BinarizeStageImage(GrayView{nullptr, 64, 64, 64}), ERR_BAD_ARG);
  uint8 px = 0;
  EXPECT_EQ(BinarizeTiled(&px, 1, 1, 1, 0, 1, 0, 255), ERR_BAD_ARG);
  EXPECT_EQ(BinarizeTiled(&px, 1, 1, 1, 1, -1, 0, 255), ERR_BAD_ARG);
  EXPECT_EQ(ThresholdBlock(nullptr, 1, 1, 1, 5, 0, 255), ERR_BAD_ARG);
  EXPECT_EQ(ThresholdBlock(&px, 0, 1, 1, 5, 0, 255), ERR_BAD_ARG);
}

TEST(Binarize, FailedAllocationLeavesTheImage) {
  Image img(64, 64, 64, 0);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    img.pixels[i] = static_cast<uint8>(i * 7);
  }
  const std::vector<uint8> before = img.pixels;
  DmAllocFailAt(1);
  EXPECT_EQ(BinarizeStageImage(img.view()), ERR_NO_MEMORY);
  DmAllocFailAt(0);
  EXPECT_EQ(img.pixels, before);
}

TEST(Binarize, BytesBetweenWidthAndStrideAreKept) {
  Image img(40, 32, 48, 0x5A);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 40; ++x) {
      img.at(x, y) = static_cast<uint8>((x * 13 + y * 29) % 256);
    }
  }
  const long long live = DmAllocStats().live;
  ASSERT_EQ(BinarizeStageImage(img.view()), OK);
  EXPECT_EQ(DmAllocStats().live, live);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      if (x >= 40) {
        ASSERT_EQ(img.at(x, y), 0x5A) << x << "," << y;
      } else {
        ASSERT_TRUE(img.at(x, y) == 0 || img.at(x, y) == 255) << x << "," << y;
      }
    }
  }
  // A stride below the width is read as the width.
  Image narrow(20, 20, 20, 0);
  for (int i = 0; i < 400; ++i) {
    narrow.pixels[i] = static_cast<uint8>(i % 2 == 0 ? 10 : 90);
  }
  EXPECT_EQ(BinarizeTiled(narrow.pixels.data(), 20, 20, 5, 4, 4, 0, 255), OK);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(narrow.pixels[i], i % 2 == 0 ? 0 : 255) << i;
  }
}

}  // namespace
}  // namespace dm
