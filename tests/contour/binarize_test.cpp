// Binarisation for the contour stage: ink and paper 30 grey levels apart under a fourfold light
// fall-off, noise on blank paper, a symbol filling the whole image, modules far larger than a
// tile, and an image without any edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "contour/contour_steps.h"
#include "testkit/scene.h"

namespace dm {
namespace {

struct Picture {
  int width;
  int height;
  std::vector<uint8> grey;
  std::vector<uint8> map;
  Picture(int w, int h) : width(w), height(h), grey(static_cast<std::size_t>(w) * h), map(grey) {}
  uint8& at(int x, int y) { return grey[static_cast<std::size_t>(y) * width + x]; }
  uint8 cls(int x, int y) const { return map[static_cast<std::size_t>(y) * width + x]; }
  bool Run() {
    bool any = false;
    const int status =
        BinarizeForContours(GrayView{grey.data(), width, height, width}, map.data(), &any);
    return status == OK && any;
  }
};

// A checkerboard of `module`-pixel squares whose paper level falls from `paper` at the left to
// a quarter of it at the right, ink `gap` levels below the paper, with noise.
Picture Checkerboard(int w, int h, int module, double paper, double gap, double falloff,
                     double noise) {
  Picture p(w, h);
  testkit::Rng rng(5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double light = paper * (1.0 - falloff * x / (w - 1));
      const bool dark = ((x / module) + (y / module)) % 2 == 0;
      double v = (dark ? light - gap * light / paper : light) + noise * rng.Gauss();
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      p.at(x, y) = static_cast<uint8>(std::lround(v));
    }
  }
  return p;
}

// Module centres (a pixel in from each corner of a module) classified as drawn.
int WrongCentres(const Picture& p, int module) {
  int wrong = 0;
  for (int y = module / 2; y < p.height; y += module) {
    for (int x = module / 2; x < p.width; x += module) {
      const bool dark = ((x / module) + (y / module)) % 2 == 0;
      if (p.cls(x, y) != (dark ? CONTOUR_DARK : CONTOUR_LIGHT)) {
        ++wrong;
      }
    }
  }
  return wrong;
}

TEST(ContourBinarize, SeparatesModulesAcrossTheImage) {
  struct Case {
    const char* name;
    int module;
    double paper, gap, falloff, noise;
  } cases[] = {
      {"a fourfold fall-off down to thirty levels", 4, 240, 120, 0.75, 1.5},
      {"thirty levels, no fall-off", 3, 140, 30, 0.0, 1.0},
      {"strong noise, strong contrast", 5, 230, 190, 0.3, 20.0},
      {"modules of 48 pixels, wider than any window", 48, 220, 150, 0.5, 2.0},
      {"modules of 2 pixels", 2, 220, 150, 0.0, 1.5},
  };
  for (const Case& c : cases) {
    Picture p = Checkerboard(240, 240, c.module, c.paper, c.gap, c.falloff, c.noise);
    ASSERT_TRUE(p.Run()) << c.name;
    EXPECT_EQ(WrongCentres(p, c.module), 0) << c.name;
  }
}

TEST(ContourBinarize, NoisyBlankPaperBesideASymbolStaysLight) {
  // Left: high-contrast modules; right: blank paper with strong noise. Specks on the paper would
  // join a symbol's outline.
  Picture p(256, 128);
  testkit::Rng rng(9);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 256; ++x) {
      const bool dark = x < 96 && ((x / 6) + (y / 6)) % 2 == 0;
      const double v = (dark ? 30.0 : 220.0) + 16.0 * rng.Gauss();
      p.at(x, y) = static_cast<uint8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  ASSERT_TRUE(p.Run());
  int dark = 0;
  int total = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 144; x < 256; ++x) {
      dark += p.cls(x, y) == CONTOUR_DARK ? 1 : 0;
      ++total;
    }
  }
  EXPECT_LT(dark, total / 200) << dark << " dark of " << total;
}

TEST(ContourBinarize, ImageThatIsOnlyModules) {
  // No quiet zone: every tile lies inside the symbol, even at the image's borders.
  Picture p = Checkerboard(36, 28, 4, 200, 150, 0.0, 1.0);
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(WrongCentres(p, 4), 0);
}

TEST(ContourBinarize, ImageWithoutAnEdgeIsAllLight) {
  Picture p(40, 30);
  for (uint8& v : p.grey) {
    v = 90;
  }
  EXPECT_FALSE(p.Run());
  for (const uint8 v : p.map) {
    ASSERT_EQ(v, CONTOUR_LIGHT);
  }
}

}  // namespace
}  // namespace dm
